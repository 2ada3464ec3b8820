// References that engine values hold into the host interpreter's heap: the
// Python objects behind Python-defined protocols, generators, factories and
// payloads. The engine never looks at them; the host's cycle collector walks
// them through this visitor, so that a reference cycle running through the
// engine can be freed. A walk only reads: it takes no lock and changes
// nothing.
#pragma once

namespace dva::engine {

class HeldRefVisitor {
 public:
  // Called once for every strong reference held; a non-zero answer ends the
  // walk, which returns it.
  virtual int visit(void* object) const = 0;

 protected:
  ~HeldRefVisitor() = default;
};

}  // namespace dva::engine
