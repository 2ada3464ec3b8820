#include "microlang/field.hpp"

namespace dva::microlang {
namespace {

// Writes a field's hash feed into a structural hash.
class SipFieldFeed final : public fields::FieldHasher {
 public:
  explicit SipFieldFeed(SipHasher13& h) : h_(h) {}
  void write_u64(std::uint64_t v) override { h_.write_u64(v); }
  void write_bytes(std::string_view bytes) override { h_.write(bytes.data(), bytes.size()); }

 private:
  SipHasher13& h_;
};

}  // namespace

void hash_field_into(SipHasher13& h, const SimulationField& f) noexcept {
  SipFieldFeed feed(h);
  f.hash_feed(feed);
}

}  // namespace dva::microlang
