#include "engine/interfaces.hpp"

#include <mutex>
#include <utility>

#include "base/fault.hpp"
#include "serial/error.hpp"
#include "serial/serial.hpp"

namespace dva::engine {

namespace {

template <class Base>
struct Registry {
  std::mutex lock;
  std::vector<std::pair<std::string, BoxReader<Base>>> types;  // in registration order
};

template <class Base>
Registry<Base>& registry() {
  static Registry<Base>* r = [] {
    auto* reg = new Registry<Base>;
    if constexpr (std::is_same_v<Base, ProtocolState>) reg->types.emplace_back("EmptyState", &read_empty_state);
    return reg;
  }();
  return *r;
}

}  // namespace

Result<std::unique_ptr<ProtocolState>, serial::Error> read_empty_state(const serial::Decoder& d) {
  DVA_CHECK(d.pending());
  if (!d.is_null()) return err(d.invalid_type("unit struct EmptyState"));
  return std::unique_ptr<ProtocolState>(std::make_unique<EmptyState>());
}

ChainedError payload_read_error(const serial::Error& error, const serial::Value& payload) {
  return ChainedError("value: " + serial::to_json_text(payload), ChainedError(error.message));
}

template <class Base>
void register_type(std::string_view name, BoxReader<Base> reader) {
  Registry<Base>& r = registry<Base>();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const auto& [n, existing] : r.types) {
    if (n == name) {
      if (existing == reader) return;
      dva::stop(std::string(RegistryName<Base>::value) + " type " + std::string(name) + " registered twice");
    }
  }
  r.types.emplace_back(std::string(name), reader);
}

template <class Base>
BoxReader<Base> find_type(std::string_view name) {
  Registry<Base>& r = registry<Base>();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const auto& [n, reader] : r.types) {
    if (n == name) return reader;
  }
  return nullptr;
}

template <class Base>
Result<std::unique_ptr<Base>, serial::Error> read_boxed(const serial::Decoder& d) {
  DVA_CHECK(d.pending());
  const serial::Value& v = d.value();
  if (v.kind() != serial::Kind::Object || v.size() != 1) return err(d.invalid_type(serial::expect::kSingleKeyMap));
  const serial::Decoder kd = d.at(v.key(0));
  std::string_view name;
  DVA_CHECK(kd.read_str(name));
  const BoxReader<Base> reader = find_type<Base>(name);
  if (reader == nullptr) {
    return err(kd.custom("unknown " + std::string(RegistryName<Base>::value) + " type `" + std::string(name) + "`"));
  }
  return reader(d.at(v.member(0)));
}

template void register_type<ProtocolState>(std::string_view, BoxReader<ProtocolState>);
template void register_type<Protocol>(std::string_view, BoxReader<Protocol>);
template void register_type<TxGenerator>(std::string_view, BoxReader<TxGenerator>);
template BoxReader<ProtocolState> find_type<ProtocolState>(std::string_view);
template BoxReader<Protocol> find_type<Protocol>(std::string_view);
template BoxReader<TxGenerator> find_type<TxGenerator>(std::string_view);
template Result<std::unique_ptr<ProtocolState>, serial::Error> read_boxed<ProtocolState>(const serial::Decoder&);
template Result<std::unique_ptr<Protocol>, serial::Error> read_boxed<Protocol>(const serial::Decoder&);
template Result<std::unique_ptr<TxGenerator>, serial::Error> read_boxed<TxGenerator>(const serial::Decoder&);

}  // namespace dva::engine
