// The extension module's exported entry: the whole module lives in the
// static library dva_python, which the embedded-interpreter tests link too.
#include "python/module_parts.hpp"

PyMODINIT_FUNC PyInit_dur_avivez(void) { return dva::py::init_module(); }
