#include "db/codec_table.h"

namespace kx {

namespace {

// The recorder's own codes are not published, so the table is ours: the
// common video handler codes found in AVI files, grouped by codec family,
// plus the house code "KESV". Callers only pass the number on; keep the
// numbers stable once stored or sent.
//   0 uncompressed / raw YUV      2 Motion JPEG        3 MPEG-1
//   4 MPEG-2                      5 MPEG-4 Visual      6 DivX
//   7 Xvid                        8 MS MPEG-4          9 H.263
//  10 H.264                      11 H.265             12 Windows Media Video
//  13 Cinepak                    14 Indeo             15 MS Video 1 / RLE
//  16 DV                         17 lossless (HuffYUV, FFV1, Lagarith)
//  18 the recorder's own codec "KESV"
const CodecEntry kTable[kCodecTableSize] = {
    {"DIB ", 0},  {"RGB ", 0},  {"YUY2", 0},  {"UYVY", 0},  {"YV12", 0},  {"I420", 0},
    {"MJPG", 2},  {"AVRN", 2},  {"JPEG", 2},
    {"MPG1", 3},  {"PIM1", 3},
    {"MPG2", 4},  {"MP2V", 4},  {"MMES", 4},
    {"MP4V", 5},  {"FMP4", 5},  {"M4S2", 5},
    {"DIVX", 6},  {"DX50", 6},  {"DIV3", 6},  {"DIV4", 6},  {"DIV5", 6},
    {"XVID", 7},
    {"MP42", 8},  {"MP43", 8},  {"MPG4", 8},
    {"H263", 9},  {"I263", 9},  {"M263", 9},  {"S263", 9},
    {"H264", 10}, {"AVC1", 10}, {"X264", 10}, {"DAVC", 10}, {"VSSH", 10},
    {"HEVC", 11}, {"H265", 11}, {"HVC1", 11}, {"HEV1", 11},
    {"WMV1", 12}, {"WMV2", 12}, {"WMV3", 12}, {"WVC1", 12},
    {"CVID", 13},
    {"IV32", 14}, {"IV41", 14}, {"IV50", 14},
    {"MSVC", 15}, {"CRAM", 15}, {"MRLE", 15},
    {"DVSD", 16}, {"DVHD", 16}, {"DVSL", 16},
    {"HFYU", 17}, {"FFV1", 17}, {"LAGS", 17},
    {"KESV", 18},
};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int CodecNumberOfHandler(uint32_t handler) {
  char code[4];
  for (int i = 0; i < 4; ++i) code[i] = Upper(static_cast<char>((handler >> (8 * i)) & 0xFF));
  for (const CodecEntry& e : kTable) {
    if (e.code[0] == code[0] && e.code[1] == code[1] && e.code[2] == code[2] && e.code[3] == code[3])
      return e.number;
  }
  return kCodecUnknown;
}

const CodecEntry& CodecTableEntry(int i) { return kTable[i < 0 ? 0 : (i >= kCodecTableSize ? kCodecTableSize - 1 : i)]; }

}  // namespace kx
