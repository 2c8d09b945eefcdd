#include "client/media/aac_silence.h"

namespace {

// Syntactic element ids of a raw_data_block.
constexpr int kSingleChannel = 0;
constexpr int kChannelPair = 1;
constexpr int kLowFrequency = 3;
constexpr int kEnd = 7;

class BitWriter {
public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  void Put(int bits, uint32_t value) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ == 0) out_->push_back(0);
      if ((value >> i) & 1) out_->back() |= static_cast<uint8_t>(0x80 >> used_);
      used_ = (used_ + 1) & 7;
    }
  }

private:
  std::vector<uint8_t>* out_;
  int used_ = 0;  // bits of the last byte in use
};

// individual_channel_stream of a silent channel: a global gain, ics_info of
// one long window with max_sfb 0 (so no section, scale factor or spectral
// data follows), and no pulse, TNS or gain control data.
void PutSilentChannel(BitWriter& w) {
  w.Put(8, 100);  // global_gain: any value, no band uses it
  w.Put(1, 0);    // ics_reserved_bit
  w.Put(2, 0);    // window_sequence: ONLY_LONG_SEQUENCE
  w.Put(1, 0);    // window_shape
  w.Put(6, 0);    // max_sfb
  w.Put(1, 0);    // predictor_data_present
  w.Put(1, 0);    // pulse_data_present
  w.Put(1, 0);    // tns_data_present
  w.Put(1, 0);    // gain_control_data_present
}

}  // namespace

bool MakeSilentAacFrame(const AacConfig& config, std::vector<uint8_t>* frame) {
  frame->clear();
  const bool core = config.objectType == 1 || config.objectType == 2 || config.objectType == 4;
  if (!core || config.channelConfig < 1 || config.channelConfig > 7) return false;
  // The elements of the standard layouts, in stream order.
  static const char* const kLayouts[8] = {"", "S", "P", "SP", "SPS", "SPP", "SPPL", "SPPPL"};
  BitWriter w(frame);
  int tags[4] = {};  // the next instance tag of each element kind
  for (const char* e = kLayouts[config.channelConfig]; *e; ++e) {
    const int id = *e == 'S' ? kSingleChannel : *e == 'P' ? kChannelPair : kLowFrequency;
    w.Put(3, static_cast<uint32_t>(id));
    w.Put(4, static_cast<uint32_t>(tags[id]++));
    if (id == kChannelPair) {
      w.Put(1, 0);  // common_window: each channel has its own ics_info
      PutSilentChannel(w);
    }
    PutSilentChannel(w);
  }
  w.Put(3, kEnd);
  return true;  // the last byte is padded with zero bits
}
