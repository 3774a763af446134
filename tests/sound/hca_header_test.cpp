// The HCA header parser: the checksum, what it accepts and refuses, and the state it derives.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sound/hca_decoder.hpp"
#include "sound/hca_decoder_ptr.hpp"
#include "sound/hca_internal.hpp"
#include "support/hca_writer.hpp"

namespace ksn {
namespace {

using test::HcaWriterOptions;

using test::DecoderPtr;

// Checks the HCA header parser on headers that the test writer builds from options, plus one typed
// in by hand. A test usually picks options, lets the writer produce sealed bytes, parses them into
// a new decoder, and then inspects the return code, the public info or the decoder's own fields.
// Cases that damage a header after it is written must seal it again, or the parser would report
// the checksum instead of the fault under test. The later tests go through one helper that expects
// success and hands back the decoder, so they can look only at derived state such as curves, band
// counts, channel types and cipher tables.
const std::uint8_t* u8(const Bytes& b) { return reinterpret_cast<const std::uint8_t*>(b.data()); }

// Takes the decoder by reference and the true buffer length, so it cannot express a null decoder
// or a short buffer; tests of those call the parser directly.
int read_header(HcaDecoder& d, const Bytes& header) { return hca_read_header(&d, u8(header), header.size()); }

// The parser and the writer each have a checksum function, so both are held to the same known
// value before the other tests rely on them agreeing.
TEST(HcaCrc16, CheckValueAndZeroOverSealedBytes) {
  const std::string check = "123456789";
  EXPECT_EQ(hca_crc16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xFEE8);
  EXPECT_EQ(test::hca_writer_crc16(check), 0xFEE8);
  // Bytes followed by their own checksum give 0.
  Bytes sealed = check + "??";
  // The two question marks only reserve room: sealing replaces the last two bytes with the
  // checksum of what precedes them.
  test::hca_seal(sealed, 0, sealed.size());
  EXPECT_EQ(hca_crc16(u8(sealed), sealed.size()), 0);
  // With a length of 0 the pointer must not be read, and the result is 0.
  EXPECT_EQ(hca_crc16(nullptr, 0), 0);
}

// A header made by hand, so that a misreading shared by the writer and the parser cannot hide.
TEST(HcaReadHeader, HandMadeHeader) {
  // The sizes add up to the declared 48: 8 bytes of file chunk, 16 of format, 16 of compression, 6
  // of cipher and 2 of checksum. Multi-byte numbers are big-endian, so 0x00 0x30 is 48. Changing
  // any byte means working out the last two again.
  const std::uint8_t bytes[] = {
      0x48, 0x43, 0x41, 0x00,  // "HCA\0"
      0x02, 0x00,              // version 2.0
      0x00, 0x30,              // header size 48
      0x66, 0x6D, 0x74, 0x00,  // "fmt\0"
      0x01,                    // one channel
      0x00, 0xAC, 0x44,        // 44100 Hz
      0x00, 0x00, 0x00, 0x03,  // three blocks
      0x00, 0x80,              // encoder delay 128
      0x00, 0x10,              // encoder tail 16
      0x63, 0x6F, 0x6D, 0x70,  // "comp"
      0x01, 0x00,              // block size 256
      0x01, 0x0F,              // resolutions 1 to 15
      0x01, 0x00,              // one track, channel configuration 0
      0x80, 0x60, 0x00, 0x00,  // 128 bands, 96 base bands, no stereo bands, no groups
      0x00, 0x00,              // mid/side flag, reserved
      0x63, 0x69, 0x70, 0x68,  // "ciph"
      0x00, 0x01,              // cipher type 1
      0xAD, 0x71,              // checksum
  };
  // The size can be asked for before any decoder exists, which lets a caller learn how many bytes
  // to pass to the parser.
  EXPECT_EQ(hca_header_size(bytes, sizeof bytes), 48);
  DecoderPtr d(hca_create());
  // A fatal assertion, because the values read below mean nothing unless the header was accepted.
  ASSERT_EQ(hca_read_header(d.get(), bytes, sizeof bytes), hca_ok);
  HcaInfo info;
  ASSERT_EQ(hca_get_info(d.get(), info), hca_ok);
  EXPECT_EQ(info.header_size, 48u);
  EXPECT_EQ(info.sample_rate, 44100u);
  EXPECT_EQ(info.channels, 1u);
  EXPECT_EQ(info.block_size, 256u);
  EXPECT_EQ(info.block_count, 3u);
  EXPECT_EQ(info.encoder_delay, 128u);
  EXPECT_EQ(info.samples_per_block, 1024u);
  // Stays false although the header has a cipher chunk of type 1, so the flag does not simply
  // report that such a chunk is present.
  EXPECT_FALSE(info.encrypted);
  // The delay and the tail are both cut from the decoded length: 3072 - 128 - 16 = 2928 samples.
  EXPECT_EQ(info.playable_samples, 3u * 1024 - 128 - 16);
  EXPECT_EQ(d->cipher_type, 1u);
  // The coded count is the base bands plus the stereo bands, here 96 + 0, and not the 128 bands in
  // total.
  EXPECT_EQ(d->channel_state[0].coded_count, 96u);

  // The writer makes the same bytes from the same choices.
  const Bytes written = test::hca_header({.block_count = 3, .encoder_delay = 128, .encoder_tail = 16, .block_size = 256,
                                          .total_bands = 128, .base_bands = 96, .cipher_type = 1});
  // The length is given explicitly because the header contains zero bytes, the first of them at
  // index 3.
  EXPECT_EQ(written, Bytes(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// One row of the accept-or-refuse table. The edit changes the options before the header is
// written, while the patch changes finished bytes, for faults that are made in the header itself.
struct HeaderCase {
  const char* name;
  std::function<void(HcaWriterOptions&)> edit;
  int expected;
  // Applied to the sealed header; the header is sealed again unless the change is meant to break it.
  std::function<void(Bytes&)> patch = nullptr;
  // False only where the stale checksum is itself the fault; otherwise sealing again makes the
  // parser get as far as the changed content.
  bool reseal = true;
};

// Overwrites the length byte that follows the four-byte comment tag, leaving the text and the
// header size alone, so the declared length can run past the end.
void set_comment_length(Bytes& h, unsigned char length) {
  const std::size_t at = h.find("comm");
  // A fatal assertion returns from this helper only, and the calling test carries on with the
  // unpatched header.
  ASSERT_NE(at, Bytes::npos);
  h[at + 4] = static_cast<char>(length);
}

TEST(HcaReadHeader, AcceptsAndRefuses) {
  // Each refused row aims to break one rule while the rest stay valid. For example, 40 base and 41
  // stereo bands make 81, which fits in 100, so only the rule that stereo bands may not outnumber
  // base bands can refuse it; 90 + 20 = 110 breaks the total instead.
  const std::vector<HeaderCase> cases = {
      {"plain version 2.0", [](auto&) {}, hca_ok},
      {"tags with their top bits set", [](auto& o) { o.high_bit_tags = true; }, hca_ok},
      {"version 1.1", [](auto& o) { o.version = 0x101; }, hca_ok},
      {"version 1.2", [](auto& o) { o.version = 0x102; }, hca_ok},
      {"version 1.3", [](auto& o) { o.version = 0x103; }, hca_ok},
      {"version 3.0", [](auto& o) { o.version = 0x300; }, hca_ok},
      {"form 2 compression", [](auto& o) { o.form2 = true; o.total_bands = 64; o.base_bands = 32; o.stereo_type = 1; o.channels = 2; }, hca_ok},
      {"every optional chunk", [](auto& o) {
         o.ath_type = 1;
         // Block 2 is the last of the three blocks, so this is the highest loop end allowed; the
         // refused row with an end of 3 is one past it.
         o.loop = test::HcaLoopChunk{0, 2, 10, 20};
         o.cipher_type = 1;
         o.volume = 0.5f;
         o.comment = "a voice line";
       }, hca_ok},
      {"cipher type 56", [](auto& o) { o.cipher_type = 56; }, hca_ok},
      {"16 channels", [](auto& o) { o.channels = 16; }, hca_ok},
      {"highest sample rate", [](auto& o) { o.sample_rate = 0x7FFFFF; }, hca_ok},
      {"version 3 with resolutions 0 to 0", [](auto& o) { o.version = 0x300; o.min_resolution = 0; o.max_resolution = 0; }, hca_ok},

      {"version 2.1", [](auto& o) { o.version = 0x201; }, hca_error_header},
      {"version 0", [](auto& o) { o.version = 0; }, hca_error_header},
      {"no channels", [](auto& o) { o.channels = 0; }, hca_error_header},
      {"17 channels", [](auto& o) { o.channels = 17; }, hca_error_header},
      {"no blocks", [](auto& o) { o.block_count = 0; }, hca_error_header},
      {"sample rate 0", [](auto& o) { o.sample_rate = 0; }, hca_error_header},
      {"sample rate above 0x7FFFFF", [](auto& o) { o.sample_rate = 0x800000; }, hca_error_header},
      {"variable rate chunk", [](auto& o) { o.vbr = test::HcaVbrChunk{256, 0}; }, hca_error_header},
      {"mid/side flag", [](auto& o) { o.ms_stereo = 1; }, hca_error_header},
      {"cipher type 2", [](auto& o) { o.cipher_type = 2; }, hca_error_header},
      {"curve type 2", [](auto& o) { o.ath_type = 2; }, hca_error_header},
      {"loop start after its end", [](auto& o) { o.loop = test::HcaLoopChunk{2, 1, 0, 0}; }, hca_error_header},
      {"loop end at the block count", [](auto& o) { o.loop = test::HcaLoopChunk{0, 3, 0, 0}; }, hca_error_header},
      {"block size 7", [](auto& o) { o.block_size = 7; }, hca_error_header},
      {"version 2 minimum resolution 0", [](auto& o) { o.min_resolution = 0; }, hca_error_header},
      {"version 2 maximum resolution 14", [](auto& o) { o.max_resolution = 14; }, hca_error_header},
      {"version 3 minimum above maximum", [](auto& o) { o.version = 0x300; o.min_resolution = 5; o.max_resolution = 4; }, hca_error_header},
      {"version 3 maximum resolution 16", [](auto& o) { o.version = 0x300; o.max_resolution = 16; }, hca_error_header},
      {"more tracks than channels", [](auto& o) { o.track_count = 2; }, hca_error_header},
      {"no bands", [](auto& o) { o.total_bands = 0; o.base_bands = 0; }, hca_error_header},
      {"more coded bands than bands", [](auto& o) { o.total_bands = 100; o.base_bands = 90; o.stereo_bands = 20; o.channels = 2; }, hca_error_header},
      {"no coded bands", [](auto& o) { o.total_bands = 100; o.base_bands = 0; }, hca_error_header},
      {"more stereo than base bands", [](auto& o) { o.total_bands = 100; o.base_bands = 40; o.stereo_bands = 41; o.channels = 2; }, hca_error_header},
      {"129 bands per group", [](auto& o) { o.bands_per_hfr_group = 129; }, hca_error_header},
      {"comment longer than the header", [](auto& o) { o.comment = "ab"; }, hca_error_header,
       [](Bytes& h) { set_comment_length(h, 200); }},
      {"no format chunk", [](auto&) {}, hca_error_header, [](Bytes& h) { h[8] = 'F'; }},
      {"no compression chunk", [](auto&) {}, hca_error_header, [](Bytes& h) { h[24] = 'x'; }},
      {"not an HCA file", [](auto&) {}, hca_error_header, [](Bytes& h) { h[0] = 'X'; }},

      {"damaged checksum", [](auto&) {}, hca_error_checksum, [](Bytes& h) { h[13] ^= 1; }, false},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    HcaWriterOptions o;
    // Set before the edit runs, so a row can override it. The loop rows depend on there being
    // three blocks.
    o.block_count = 3;
    o.block_size = 0x100;
    c.edit(o);
    Bytes header = test::hca_header(o);
    // An empty function tests false, so rows without a patch keep the header exactly as written.
    if (c.patch) {
      // The fixed offsets rely on the chunk order: the file chunk fills bytes 0 to 7, the format
      // chunk starts at 8 and the compression chunk at 24. Byte 13 is the top byte of the sample
      // rate, and flipping its lowest bit turns 44100 into 109636, still an allowed rate, so only
      // the checksum can refuse it.
      c.patch(header);
      if (c.reseal) test::hca_seal(header, 0, header.size());
    }
    // A new decoder for each row keeps an earlier accepted header from hiding a failure.
    DecoderPtr d(hca_create());
    EXPECT_EQ(read_header(*d, header), c.expected);
    EXPECT_EQ(d->valid, c.expected == hca_ok);
    HcaInfo info;
    // After a refusal the info call reports bad arguments, whatever error the parser itself gave.
    EXPECT_EQ(hca_get_info(d.get(), info), c.expected == hca_ok ? hca_ok : hca_error_arguments);
  }
}

TEST(HcaReadHeader, TooFewBytes) {
  const Bytes header = test::hca_header(HcaWriterOptions{.block_size = 0x100});
  DecoderPtr d(hca_create());
  // One byte less than the declared size is an argument error, not a header error: the bytes are
  // good but too few.
  EXPECT_EQ(hca_read_header(d.get(), u8(header), header.size() - 1), hca_error_arguments);
  // Seven bytes cannot hold the file chunk, whose size field ends at byte 8.
  EXPECT_EQ(hca_read_header(d.get(), u8(header), 7), hca_error_arguments);
  EXPECT_EQ(hca_read_header(d.get(), nullptr, header.size()), hca_error_arguments);
  EXPECT_EQ(hca_read_header(nullptr, u8(header), header.size()), hca_error_arguments);
  // A good header followed by a bad one leaves the decoder without a header.
  ASSERT_EQ(read_header(*d, header), hca_ok);
  EXPECT_EQ(hca_read_header(d.get(), u8(header), 7), hca_error_arguments);
  EXPECT_FALSE(d->valid);
}

TEST(HcaHeaderSize, ReadsTheFileChunk) {
  const Bytes header = test::hca_header(HcaWriterOptions{.block_size = 0x100, .comment = "x"});
  EXPECT_EQ(hca_header_size(u8(header), header.size()), static_cast<int>(header.size()));
  // Eight bytes are enough, since the tag, version and size all lie in them; the rest of the
  // header is not needed.
  EXPECT_EQ(hca_header_size(u8(header), 8), static_cast<int>(header.size()));
  EXPECT_EQ(hca_header_size(u8(header), 7), hca_error_arguments);
  Bytes other = header;
  other[1] = 'B';
  EXPECT_EQ(hca_header_size(u8(other), other.size()), hca_error_header);
  Bytes zero = header;
  // Bytes 6 and 7 hold the header size, and a declared size of 0 is refused.
  zero[6] = zero[7] = 0;
  EXPECT_EQ(hca_header_size(u8(zero), zero.size()), hca_error_header);
}

// Parses a header that must be good and passes ownership of the decoder to the caller. The check
// is not fatal, as a fatal one needs a void function, so after a failure the caller still gets a
// decoder and its own checks run too.
DecoderPtr accepted(const HcaWriterOptions& o) {
  DecoderPtr d(hca_create());
  EXPECT_EQ(read_header(*d, test::hca_header(o, 0x100)), hca_ok);
  return d;
}

TEST(HcaReadHeader, HearingThresholdCurve) {
  // Without a chunk, versions before 2.0 use curve 1 and later ones curve 0.
  EXPECT_EQ(accepted({.version = 0x103})->ath_type, 1u);
  EXPECT_EQ(accepted({.version = 0x200})->ath_type, 0u);
  const DecoderPtr v3 = accepted({.version = 0x300, .ath_type = 1});
  EXPECT_EQ(v3->ath_type, 1u);
  // Entry n is looked up at (n + 1) x rate / 8192, rounded down. For entry 0 that is 44100 / 8192,
  // index 5.
  EXPECT_EQ(v3->ath_curve[0], hca_ath_base[44100 >> 13]);

  // At 48000 Hz the running sum reaches 654 x 8192 at coefficient 111 (112 x 48000).
  const DecoderPtr d = accepted({.sample_rate = 48000, .ath_type = 1});
  // Multiplication binds tighter than the shift: 111 x 48000 = 5328000, and divided by 8192 that
  // gives index 650, still below 654.
  EXPECT_EQ(d->ath_curve[110], hca_ath_base[111 * 48000 >> 13]);
  // Makes sure the fill with 255 starts exactly at entry 111 and not one earlier.
  EXPECT_NE(d->ath_curve[110], 255);
  for (int n = 111; n < 128; ++n) EXPECT_EQ(d->ath_curve[n], 255) << n;

  const DecoderPtr off = accepted({.ath_type = 0});
  for (int n = 0; n < 128; ++n) EXPECT_EQ(off->ath_curve[n], 0) << n;
}

TEST(HcaReadHeader, LoopChunkAfterHearingThresholdChunk) {
  // The curve chunk takes no bytes from the count, so a loop chunk at the very end is still
  // looked for with 16 bytes left.
  const DecoderPtr d = accepted({.block_count = 3, .ath_type = 0, .loop = test::HcaLoopChunk{1, 2, 3, 4}});
  // The four loop values all differ, so two swapped fields would be noticed.
  EXPECT_EQ(d->loop_flag, 1u);
  EXPECT_EQ(d->loop_start_block, 1u);
  EXPECT_EQ(d->loop_end_block, 2u);
  EXPECT_EQ(d->loop_start_delay, 3u);
  EXPECT_EQ(d->loop_end_tail, 4u);
}

// Cipher type 1 against the table as the codec's notes list it, typed in value by value rather
// than made by the recurrence the decoder and the writer use.
TEST(HcaReadHeader, CipherTypeOneIsTheListedPermutation) {
  static constexpr std::uint8_t listed[256] = {
        0,  11, 154, 221,  68, 127, 126, 113, 200,  51, 162,  69, 140,  39,   6,  89,
      144,  91, 170, 173, 212, 207, 142,  65,  88, 131, 178,  21,  28, 119,  22,  41,
       32, 171, 186, 125, 100,  31, 158,  17, 232, 211, 194, 229, 172, 199,  38, 249,
      176, 251, 202,  77, 244, 111, 174, 225, 120,  35, 210, 181,  60,  23,  54, 201,
       64,  75, 218,  29, 132, 191, 190, 177,   8, 115, 226, 133, 204, 103,  70, 153,
      208, 155, 234, 237,  20,  15, 206, 129, 152, 195, 242,  85,  92, 183,  86, 105,
       96, 235, 250, 189, 164,  95, 222,  81,  40,  19,   2,  37, 236,   7, 102,  57,
      240,  59,  10, 141,  52, 175, 238,  33, 184,  99,  18, 245, 124,  87, 118,   9,
      128, 139,  26,  93, 196, 254, 241,  72, 179,  34, 197,  12, 167, 134, 217,  16,
      219,  42,  45,  84,  79,  14, 193, 216,   3,  50, 149, 156, 247, 150, 169, 160,
       43,  58, 253, 228, 159,  30, 145, 104,  83,  66, 101,  44,  71, 166, 121,  48,
      123,  74, 205, 116, 239,  46,  97, 248, 163,  82,  53, 188, 151, 182,  73, 192,
      203,  90, 157,   4,  63,  62,  49, 136, 243,  98,   5,  76, 231, 198,  25,  80,
       27, 106, 109, 148, 143,  78,   1,  24,  67, 114, 213, 220,  55, 214, 233, 224,
      107, 122,  61,  36, 223,  94, 209, 168, 147, 130, 165, 108, 135, 230, 185, 112,
      187, 138,  13, 180,  47, 110, 161,  56, 227, 146, 117, 252, 215, 246, 137, 255,
  };
  const DecoderPtr d = accepted({.cipher_type = 1});
  for (int b = 0; b < 256; ++b) EXPECT_EQ(d->cipher_table[b], listed[b]) << b;
}

TEST(HcaReadHeader, OptionalChunksFillTheirFields) {
  const DecoderPtr d = accepted({.cipher_type = 1, .volume = 0.25f, .comment = "line 12"});
  EXPECT_EQ(d->cipher_type, 1u);
  // 0.25 is exact in binary, so comparing for equality is sound.
  EXPECT_EQ(d->rva_volume, 0.25f);
  EXPECT_STREQ(d->comment, "line 12");
  EXPECT_EQ(d->cipher_table[1], 11);  // type 1: 13 x 0 + 11
  // Each value feeds the next: 13 x 11 + 11 = 154.
  EXPECT_EQ(d->cipher_table[2], 154);
  EXPECT_EQ(d->cipher_table[0], 0);
  EXPECT_EQ(d->cipher_table[255], 255);
  const DecoderPtr plain = accepted({});
  // With default options every byte maps to itself, so deciphering leaves the data unchanged.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(plain->cipher_table[b], b);
  EXPECT_EQ(plain->rva_volume, 1.0f);
  EXPECT_EQ(plain->loop_flag, 0u);
}

TEST(HcaReadHeader, FormTwoBandLayout) {
  // Stereo type 0: the base bands are all bands, so there are no stereo bands.
  const DecoderPtr mono = accepted({.channels = 2, .form2 = true, .total_bands = 64, .base_bands = 32, .stereo_type = 0});
  EXPECT_EQ(mono->total_band_count, 64u);
  // The 32 base bands asked for are overruled by the stereo type, and all 64 bands count as base.
  EXPECT_EQ(mono->base_band_count, 64u);
  EXPECT_EQ(mono->stereo_band_count, 0u);
  EXPECT_EQ(mono->channel_state[1].type, 0);
  const DecoderPtr stereo = accepted({.channels = 2, .form2 = true, .total_bands = 64, .base_bands = 40, .stereo_type = 1});
  EXPECT_EQ(stereo->base_band_count, 40u);
  // This chunk form gives no stereo count of its own; it is derived as 64 - 40 = 24.
  EXPECT_EQ(stereo->stereo_band_count, 24u);
  // The first channel of the pair codes base and stereo bands, 40 + 24, while the second codes the
  // 40 base bands only.
  EXPECT_EQ(stereo->channel_state[0].coded_count, 64u);
  EXPECT_EQ(stereo->channel_state[1].coded_count, 40u);
}

// Type 0 is a discrete channel, 1 the first of a stereo pair and 2 the second. The channels are
// split evenly over the tracks and the layout repeats in each: 9 channels in 3 tracks give 1, 2, 0
// three times, but 9 in one track are all discrete.
TEST(HcaReadHeader, ChannelTypesByTrackLayout) {
  struct Case {
    std::uint8_t channels, tracks, config, stereo_bands;
    std::vector<int> types;
  };
  const std::vector<Case> cases = {
      {2, 1, 0, 20, {1, 2}},
      {2, 1, 0, 0, {0, 0}},  // no stereo bands: all discrete
      {2, 2, 0, 20, {0, 0}},  // one channel a track
      {3, 1, 0, 20, {1, 2, 0}},
      {4, 1, 0, 20, {1, 2, 1, 2}},
      {4, 1, 3, 20, {1, 2, 0, 0}},
      {4, 2, 0, 20, {1, 2, 1, 2}},
      {5, 1, 2, 20, {1, 2, 0, 1, 2}},
      {5, 1, 3, 20, {1, 2, 0, 0, 0}},
      {6, 1, 0, 20, {1, 2, 0, 0, 1, 2}},
      {7, 1, 0, 20, {1, 2, 0, 0, 1, 2, 0}},
      {8, 1, 0, 20, {1, 2, 0, 0, 1, 2, 1, 2}},
      {9, 1, 0, 20, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {9, 3, 0, 20, {1, 2, 0, 1, 2, 0, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    // The conversions to int matter because a std::uint8_t would be printed as a character.
    SCOPED_TRACE(testing::Message() << int{c.channels} << " channels, " << int{c.tracks} << " tracks, config " << int{c.config});
    const DecoderPtr d = accepted({.channels = c.channels, .track_count = c.tracks, .channel_config = c.config,
                                   .total_bands = 100, .base_bands = 60, .stereo_bands = c.stereo_bands});
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(d->channel_state[i].type, c.types[i]) << "channel " << i;
      // With 20 stereo bands, types 0 and 1 both code 60 + 20 = 80 bands and type 2 codes 60.
      EXPECT_EQ(d->channel_state[i].coded_count, c.types[i] == 2 ? 60u : 60u + c.stereo_bands) << "channel " << i;
    }
  }
}

TEST(HcaReadHeader, HighFrequencyGroups) {
  // 128 - 40 - 24 = 64 bands: 8 groups of 8, or 10 groups of 7 with a short last one.
  EXPECT_EQ(accepted({.channels = 2, .total_bands = 128, .base_bands = 40, .stereo_bands = 24, .bands_per_hfr_group = 8})->hfr_group_count, 8u);
  // The division rounds up: nine groups of 7 cover 63 bands, and the tenth holds the one left
  // over.
  EXPECT_EQ(accepted({.channels = 2, .total_bands = 128, .base_bands = 40, .stereo_bands = 24, .bands_per_hfr_group = 7})->hfr_group_count, 10u);
  // The base bands already reach the total, so nothing is left to group even though a group size
  // is given.
  EXPECT_EQ(accepted({.total_bands = 64, .base_bands = 64, .bands_per_hfr_group = 4})->hfr_group_count, 0u);
  // Here 64 bands lie above the base bands, but the default group size of 0 means no groups and
  // must not lead to a division by zero.
  EXPECT_EQ(accepted({.total_bands = 128, .base_bands = 64})->hfr_group_count, 0u);
}

TEST(HcaTables, WindowAndCipher) {
  const HcaTables& t = hca_tables();
  EXPECT_EQ(t.imdct_window[0], 0.00069053378f);
  EXPECT_EQ(t.imdct_window[63], 0.698837578f);
  // The one entry the encoder holds a unit nearer to zero.
  EXPECT_EQ(t.imdct_window[71], -0.817542017f);
  // The root is taken in double and rounded to float once, and the table entry must match that
  // exactly.
  EXPECT_EQ(t.scaling[63], static_cast<float>(std::sqrt(128.0)));
  EXPECT_EQ(t.conversion[63], 1.0f);
  EXPECT_EQ(t.intensity_ratio[7], 1.0f);
  bool seen[256] = {};
  // Marks each output value. There are 256 inputs and 256 possible outputs, so a repeated value
  // would leave another unmarked, and finding them all marked proves the table can be inverted.
  for (int b = 0; b < 256; ++b) seen[t.cipher_type1[b]] = true;
  for (int b = 0; b < 256; ++b) EXPECT_TRUE(seen[b]) << "type 1 table is not a permutation at " << b;
}

}  // namespace
}  // namespace ksn
