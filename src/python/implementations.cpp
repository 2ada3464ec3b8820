// The submodule `implementations`: the factory function of the built-in
// Uniswap V3 pool.
#include "python/factories.hpp"
#include "python/module_parts.hpp"
#include "uniswap_v3/factory/factory.hpp"

namespace dva::py {

namespace {

// A new adapter around a new factory on every call.
PyObject* uniswap_v3_pool_factory(PyObject*, PyObject*) {
  return entry([] {
    return make_instance(ProtocolFactoryAdapter{std::make_shared<const uv3::UniswapV3Factory>()}).release();
  });
}

PyMethodDef kFactoryFunction = {"uniswap_v3_pool_factory", uniswap_v3_pool_factory, METH_NOARGS,
                                "uniswap_v3_pool_factory()\n--\n\n"};

}  // namespace

void add_implementations_submodule(PyObject* module) {
  Object sub = new_submodule("implementations");
  add_function(sub.get(), &kFactoryFunction);
  add_submodule(module, "implementations", sub.get());
}

}  // namespace dva::py
