# The embedded interpreter, and the virtual environment's packages (dill).
find_package(Python 3.9 REQUIRED COMPONENTS Interpreter Development.Module Development.Embed)
target_link_libraries(${target} PRIVATE Python::Python)
target_compile_definitions(${target} PRIVATE DVA_PYTHON_SITE="${Python_SITELIB}")
