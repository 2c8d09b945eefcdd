// The H.264 work of the MP4 recording on one video packet as the media centre
// hands it on (the phone's bytes): a parameter set as a NAL unit, or an access
// unit of length-prefixed NAL units walked for its IDR picture and its
// parameter sets; the picture size read from an SPS, and the 'avcC' record
// built from an SPS and a PPS.
#include <vector>

#include "client/media/recording_nal.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Sps(const uint8_t* sps, size_t size) {
  int width = 0, height = 0;
  if (ReadSpsPictureSize(sps, size, &width, &height)) {
    FUZZ_CHECK(width > 0 && width <= 1024 * 16 && height > 0 && height <= 1024 * 32);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int setType = ParameterSetType(data, size);
  FUZZ_CHECK(setType == 0 || setType == kNalSps || setType == kNalPps);
  Sps(data, size);

  const AccessUnitScan scan = ScanAccessUnit(data, size);
  FUZZ_CHECK(scan.units >= 0 && size_t(scan.units) <= size / 5);
  FUZZ_CHECK(scan.spsOffset + scan.spsSize <= size && scan.ppsOffset + scan.ppsSize <= size);
  if (!scan.spsSize) return 0;
  Sps(data + scan.spsOffset, scan.spsSize);
  const std::vector<uint8_t> sps(data + scan.spsOffset, data + scan.spsOffset + scan.spsSize);
  const std::vector<uint8_t> pps(data + scan.ppsOffset, data + scan.ppsOffset + scan.ppsSize);
  std::vector<uint8_t> record;
  if (BuildAvcDecoderConfig(sps, pps, &record)) {
    FUZZ_CHECK(record.size() == 11 + sps.size() + pps.size() && record[0] == 1);
    std::vector<uint8_t> unit;
    AppendLengthPrefixed(sps, &unit);
    AppendLengthPrefixed(pps, &unit);
    const AccessUnitScan again = ScanAccessUnit(unit.data(), unit.size());
    FUZZ_CHECK(again.wellFormed && again.units == 2 && again.spsSize == sps.size() && again.ppsSize == pps.size());
  }
  return 0;
}
