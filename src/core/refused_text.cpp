#include "core/refused_text.hpp"

namespace dva {

std::string message_with_refused_place(const serial::Error& e) { return e.message + serial::place_text(e); }

}  // namespace dva
