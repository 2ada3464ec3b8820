#include "config/spot.hpp"

namespace cfg = dva::config;
using dva::serial::Enum;
using dva::serial::Record;

const Record<cfg::SpotMuProps>& dva::serial::Codec<cfg::SpotMuProps>::describe() {
  using T = cfg::SpotMuProps;
  static const Record<T> r = Record<T>("SpotMuProps")
                                 .field("s0", &T::s0)
                                 .defaults()
                                 .field("mu", &T::mu)
                                 .defaults()
                                 .field("vol", &T::vol)
                                 .defaults()
                                 .deny_unknown_fields();
  return r;
}

const Record<cfg::SpotMeanProps>& dva::serial::Codec<cfg::SpotMeanProps>::describe() {
  using T = cfg::SpotMeanProps;
  static const Record<T> r = Record<T>("SpotMeanProps")
                                 .field("s0", &T::s0)
                                 .defaults()
                                 .field("mean", &T::mean)
                                 .defaults()
                                 .field("vol", &T::vol)
                                 .defaults()
                                 .deny_unknown_fields();
  return r;
}

const Record<cfg::Calibrated>& dva::serial::Codec<cfg::Calibrated>::describe() {
  static const Record<cfg::Calibrated> r =
      Record<cfg::Calibrated>("Calibrated").field("calibrate", &cfg::Calibrated::calibrate).deny_unknown_fields().map_only();
  return r;
}

const Enum<cfg::WhiteGaussianNoise>& dva::serial::Codec<cfg::WhiteGaussianNoise>::describe() {
  static const Enum<cfg::WhiteGaussianNoise> e =
      Enum<cfg::WhiteGaussianNoise>("WhiteGaussianNoise").variant("Calibrated").variant("Props").newtype().untagged();
  return e;
}

const Record<cfg::CustomSpot>& dva::serial::Codec<cfg::CustomSpot>::describe() {
  static const Record<cfg::CustomSpot> r = Record<cfg::CustomSpot>("CustomSpot")
                                               .field("timestamps", &cfg::CustomSpot::timestamps)
                                               .field("path", &cfg::CustomSpot::path)
                                               .deny_unknown_fields();
  return r;
}

const Record<cfg::HistoricalSpot>& dva::serial::Codec<cfg::HistoricalSpot>::describe() {
  static const Record<cfg::HistoricalSpot> r =
      Record<cfg::HistoricalSpot>("HistoricalSpot")
          .field("process_start_timestamp", &cfg::HistoricalSpot::process_start_timestamp)
          .defaults()  // an empty list is a historical entry without a start, as {} is
          .deny_unknown_fields();
  return r;
}

// Spot entries skip every key that is not theirs, the other kinds' included.
const Record<cfg::WgnSpot>& dva::serial::Codec<cfg::WgnSpot>::describe() {
  static const Record<cfg::WgnSpot> r =
      Record<cfg::WgnSpot>("Wgn").field("name", &cfg::WgnSpot::name).field("wgn", &cfg::WgnSpot::wgn).alias("WGN");
  return r;
}

const Record<cfg::GbmSpot>& dva::serial::Codec<cfg::GbmSpot>::describe() {
  static const Record<cfg::GbmSpot> r =
      Record<cfg::GbmSpot>("Gbm").field("name", &cfg::GbmSpot::name).field("gbm", &cfg::GbmSpot::gbm).alias("GBM");
  return r;
}

const Record<cfg::OuSpot>& dva::serial::Codec<cfg::OuSpot>::describe() {
  static const Record<cfg::OuSpot> r =
      Record<cfg::OuSpot>("Ou").field("name", &cfg::OuSpot::name).field("ou", &cfg::OuSpot::ou).alias("OU");
  return r;
}

const Record<cfg::CustomSpotEntry>& dva::serial::Codec<cfg::CustomSpotEntry>::describe() {
  static const Record<cfg::CustomSpotEntry> r = Record<cfg::CustomSpotEntry>("Custom")
                                                    .field("name", &cfg::CustomSpotEntry::name)
                                                    .field("custom", &cfg::CustomSpotEntry::custom);
  return r;
}

const Record<cfg::HistoricalSpotEntry>& dva::serial::Codec<cfg::HistoricalSpotEntry>::describe() {
  static const Record<cfg::HistoricalSpotEntry> r = Record<cfg::HistoricalSpotEntry>("Historical")
                                                        .field("name", &cfg::HistoricalSpotEntry::name)
                                                        .field("historical", &cfg::HistoricalSpotEntry::historical);
  return r;
}

const Enum<cfg::Spot>& dva::serial::Codec<cfg::Spot>::describe() {
  static const Enum<cfg::Spot> e = Enum<cfg::Spot>("Spot")
                                       .variant("Wgn")
                                       .variant("Gbm")
                                       .variant("Ou")
                                       .variant("Custom")
                                       .variant("Historical")
                                       .untagged();
  return e;
}

const Record<cfg::SpotList>& dva::serial::Codec<cfg::SpotList>::describe() {
  static const Record<cfg::SpotList> r = Record<cfg::SpotList>("SpotList")
                                             .field("spot_list", &cfg::SpotList::spot_list)
                                             .field("correlation", &cfg::SpotList::correlation)
                                             .defaults();
  return r;
}
