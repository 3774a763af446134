#include "vm/sources.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "data/crilayla.hpp"
#include "data/file_bytes.hpp"
#include "data/process.hpp"
#include "data/stored_ranges.hpp"
#include "data/text_path.hpp"

namespace ksn {

std::string port_script_folder;

namespace {

constexpr int record_version = 4;
constexpr std::uint32_t lzss_ring_size = 2048;
constexpr std::uint32_t lzss_ring_start = 0x7DE;
// A two-byte reference yields at most 34 bytes, so no packed byte stands for more than 17.
constexpr std::uint64_t lzss_max_ratio = 17;

// What an allocation of n bytes takes from the heap, its bookkeeping included.
constexpr std::uint64_t heap_cost(std::uint64_t n) { return n == 0 ? 0 : n + 32; }
// Texts this short are kept inside their object.
constexpr std::uint64_t inline_text = 15;
// A node of the map of record offsets, with its share of the buckets.
constexpr std::uint64_t offset_node_cost = 96;

// Bounded reads over one record; every read fails with "read past the end" beyond the bytes.
// With a budget, every allocation of the parse is paid for before it is made.
struct Reader {
  std::string_view bytes;
  std::uint64_t pos;
  std::uint64_t* budget_left = nullptr;
  const char* over_budget = "script image holds more than its size allows";

  void pay(std::uint64_t n) {
    if (!budget_left) return;
    check(n <= *budget_left, over_budget);
    *budget_left -= n;
  }
  // Room for count items of at least min_size bytes each: a count the bytes left cannot hold
  // reserves no more than they could, and then fails as it reads past the end.
  template <typename T>
  void reserve(std::vector<T>& items, std::uint64_t count, std::uint64_t min_size) {
    const std::uint64_t left = pos <= bytes.size() ? bytes.size() - pos : 0;
    const std::uint64_t room = std::min(count, left / min_size);
    pay(heap_cost(room * sizeof(T)));
    items.reserve(items.size() + room);
  }

  std::uint8_t u8() {
    check(fits(pos, 1, bytes.size()), "read past the end");
    return static_cast<std::uint8_t>(bytes[pos++]);
  }
  std::uint16_t u16() {
    const std::uint16_t v = read_le16(bytes, pos);
    pos += 2;
    return v;
  }
  std::uint32_t u32() {
    const std::uint32_t v = read_u32(bytes, pos);
    pos += 4;
    return v;
  }
  Bytes run(std::uint64_t length) {
    check(fits(pos, length, bytes.size()), "read past the end");
    if (length > inline_text) pay(heap_cost(length + 1));
    Bytes out(bytes.substr(pos, length));
    pos += length;
    return out;
  }
  Bytes text16() { return run(u16()); }
};

void read_var_names(Reader& in, std::vector<VarName>& out) {
  const unsigned count = in.u16();
  in.reserve(out, count, 3);
  for (unsigned i = 0; i < count; ++i) {
    VarName v;
    v.index = in.u8();
    v.name = in.text16();
    out.push_back(std::move(v));
  }
}

void read_methods(Reader& in, std::vector<MethodRecord>& out) {
  const unsigned count = in.u16();
  in.reserve(out, count, 6);
  for (unsigned i = 0; i < count; ++i) {
    MethodRecord m;
    m.name = in.text16();
    m.argc = in.u16();
    m.code = in.text16();
    out.push_back(std::move(m));
  }
}

ClassConstant read_constant(Reader& in, int depth) {
  ClassConstant c;
  c.tag = in.u8();
  switch (c.tag) {
    case 0:
    case 2:
    case 4:
      break;
    case 1:
      c.int_value = static_cast<std::int32_t>(in.u32());
      break;
    case 3:
      c.float_value = std::bit_cast<float>(in.u32());
      break;
    case 5:
    case 6:
    case 7:
      c.text = in.text16();
      break;
    case 8: {
      check(depth < max_constant_depth, "constant lists nested too deep");
      const unsigned count = in.u16();
      in.reserve(c.elements, count, 1);
      for (unsigned i = 0; i < count; ++i) c.elements.push_back(read_constant(in, depth + 1));
      break;
    }
    default:
      fail("unknown constant tag");
  }
  return c;
}

bool read_record(Reader& in, ClassSource& out) {
  check(fits(in.pos, 4, in.bytes.size()), "read past the end");
  if (in.bytes.substr(in.pos, 4) != class_record_magic) return false;
  in.pos += 4;
  out.header_flags = in.u8();
  if (in.u8() != record_version) return false;
  out.name = in.text16();
  out.super_name = in.text16();
  read_var_names(in, out.ivar_names);
  read_var_names(in, out.second_var_names);
  read_methods(in, out.instance_method_records);
  read_methods(in, out.class_method_records);
  const unsigned constants = in.u16();
  in.reserve(out.constants, constants, 1);
  for (unsigned i = 0; i < constants; ++i) out.constants.push_back(read_constant(in, 0));
  return true;
}

bool ends_with_scf(std::string_view key) { return key.size() >= 4 && key.substr(key.size() - 4) == ".scf"; }

void enter(SourceTable& sources, ClassSource&& source, std::set<Bytes>* game_classes) {
  Bytes name = source.name;
  if (game_classes) game_classes->insert(name);
  sources[std::move(name)] = std::make_shared<ClassSource>(std::move(source));
}

}  // namespace

Bytes load_whole_file(const std::string& path) {
  // Read to the end rather than trusting the reported size: a folder named like the image opens on
  // some file systems and reports 2^63 - 1 bytes.
  std::optional<Bytes> data = read_whole_file(path_from_text(path));
  check(data.has_value(), "cannot open " + path);
  return std::move(*data);
}

Bytes lzss_unpack(std::string_view packed) {
  const std::uint64_t n = read_u32(packed, 0);
  Bytes out;
  if (n == 0) return out;
  // Refuse a size the stream cannot reach before allocating for it.
  check(n <= (packed.size() - 4) * lzss_max_ratio, "read past the end");
  out.resize(n);

  std::array<std::uint8_t, lzss_ring_size> ring{};
  std::uint32_t write = lzss_ring_start;
  std::uint64_t in = 4;
  std::uint64_t produced = 0;
  unsigned flags = 0;
  int flag_bits = 0;
  const std::uint64_t end = packed.size();
  while (produced < n) {
    if (flag_bits == 0) {
      check(in < end, "read past the end");
      flags = static_cast<unsigned char>(packed[in++]);
      flag_bits = 8;
    }
    const bool literal = flags & 1;
    flags >>= 1;
    --flag_bits;
    if (literal) {
      check(in < end, "read past the end");
      const auto byte = static_cast<std::uint8_t>(packed[in++]);
      out[produced++] = static_cast<char>(byte);
      ring[write] = byte;
      write = (write + 1) & (lzss_ring_size - 1);
    } else {
      check(end - in >= 2, "read past the end");
      const unsigned b0 = static_cast<unsigned char>(packed[in]);
      const unsigned b1 = static_cast<unsigned char>(packed[in + 1]);
      in += 2;
      const std::uint32_t offset = b0 + (b1 >> 5) * 256;
      const unsigned length = (b1 & 0x1F) + 3;
      // Byte by byte through the ring: a source that overlaps the write position reads back what
      // this reference has just written, which repeats a short pattern.
      for (unsigned k = 0; k < length && produced < n; ++k) {
        const std::uint8_t byte = ring[(offset + k) & (lzss_ring_size - 1)];
        out[produced++] = static_cast<char>(byte);
        ring[write] = byte;
        write = (write + 1) & (lzss_ring_size - 1);
      }
    }
  }
  return out;
}

std::vector<std::shared_ptr<ClassSource>> parse_script_image(std::string_view image, std::uint64_t budget) {
  check(read_u32(image, 0) == image.size(), "image size field does not match");
  const std::uint64_t count = read_u32(image, 4);
  const std::uint64_t offsets = 8 + 4 * count;
  check(fits(offsets, 4 * count, image.size()), "read past the end");

  // count is now bounded by the image's size, so reserving for it is justified.
  Reader in{image, 0, &budget};
  in.pay(heap_cost(count * sizeof(std::shared_ptr<ClassSource>)));
  std::vector<std::shared_ptr<ClassSource>> classes;
  classes.reserve(count);
  std::unordered_map<std::uint32_t, std::shared_ptr<ClassSource>> by_offset;
  StoredRanges parsed(image.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t start = read_u32(image, offsets + 4 * i);
    auto found = by_offset.find(start);
    if (found == by_offset.end()) {
      // The class shares one allocation with its count of owners.
      in.pay(offset_node_cost + heap_cost(sizeof(ClassSource) + 16));
      auto source = std::make_shared<ClassSource>();
      in.pos = start;
      check(read_record(in, *source), "bad class in the image");
      parsed.add(in.pos - start, "class records overlap");
      found = by_offset.emplace(start, std::move(source)).first;
    }
    classes.push_back(found->second);
  }
  return classes;
}

std::vector<std::shared_ptr<ClassSource>> parse_script_image(std::string_view image) {
  return parse_script_image(image, script_image_budget(image.size()));
}

bool parse_class_record(std::string_view bytes, std::uint64_t& position, ClassSource& out) {
  Reader in{bytes, position};
  if (!read_record(in, out)) return false;
  position = in.pos;
  return true;
}

bool parse_class_record(std::string_view bytes, std::uint64_t& position, ClassSource& out,
                        std::uint64_t& budget_left) {
  Reader in{bytes, position, &budget_left, "class records hold more than their size allows"};
  // The record's entry in the table of sources.
  in.pay(offset_node_cost + heap_cost(sizeof(ClassSource)));
  if (!read_record(in, out)) return false;
  position = in.pos;
  return true;
}

ClassConstant read_class_constant(std::string_view bytes, std::uint64_t& position, int depth) {
  Reader in{bytes, position};
  ClassConstant c = read_constant(in, depth);
  position = in.pos;
  return c;
}

void add_image_sources(std::string_view packed_image, SourceTable& sources, std::set<Bytes>& game_classes) {
  const Bytes image = lzss_unpack(packed_image);
  for (const auto& source : parse_script_image(image, script_image_budget(packed_image.size()))) {
    game_classes.insert(source->name);
    sources[source->name] = source;
  }
}

void add_archive_sources(const CpkIndex& index, std::string_view archive, SourceTable& sources) {
  // Walked by name, so that which of two entries defining one class wins does not depend on the
  // hash table's order.
  std::vector<const CpkIndex::value_type*> entries;
  for (const auto& item : index) {
    if (ends_with_scf(item.first)) entries.push_back(&item);
  }
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });

  // Packed entries unpack to some hundred times their size, and a record of one-byte constants
  // parses into some seventy times its own: the records together are held to the budget of an image
  // of the bytes they are stored in, each stored byte counted once. A range that several rows name
  // alike (a packer may store one file once for several names) is unpacked and parsed once: every
  // row after the first would give the same class, which the first has entered or lost to an
  // earlier one of its name. Distinct ranges that together span more than the archive overlap, and
  // are refused before any is parsed.
  const auto inside = [&](const CpkEntry& e) {
    return e.offset >= 0 && e.stored_size >= 0 &&
           fits(static_cast<std::uint64_t>(e.offset), static_cast<std::uint64_t>(e.stored_size), archive.size());
  };
  StoredRanges ranges(archive.size());
  std::set<std::pair<std::uint64_t, std::uint64_t>> named;
  std::uint64_t stored = 0;
  for (const auto* item : entries) {
    const CpkEntry& e = item->second;
    if (!inside(e)) continue;
    const auto offset = static_cast<std::uint64_t>(e.offset);
    const auto size = static_cast<std::uint64_t>(e.stored_size);
    if (!named.emplace(offset, size).second) continue;
    ranges.add(size, "class records overlap");
    stored += size;
  }
  std::uint64_t budget_left = script_image_budget(stored);

  const bool debug = env_value("KSN_LOADER_DEBUG").has_value();
  // Whether each range read so far held a record, by offset, stored size and whether it is packed.
  std::map<std::tuple<std::uint64_t, std::uint64_t, bool>, bool> read;
  for (const auto* item : entries) {
    const CpkEntry& e = item->second;
    if (!inside(e)) continue;
    const bool packed = e.extracted_size != e.stored_size;
    const auto offset = static_cast<std::uint64_t>(e.offset);
    const auto size = static_cast<std::uint64_t>(e.stored_size);
    const auto [known, first] = read.try_emplace({offset, size, packed}, false);
    if (first) {
      const std::string_view stored_bytes = archive.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
      Bytes unpacked;
      if (packed) {
        // The unpacked record is held while it is parsed, so it is paid for too.
        const std::optional<std::uint64_t> unpacked_size = crilayla_unpacked_size(stored_bytes);
        check(!unpacked_size || *unpacked_size <= budget_left, "class records hold more than their size allows");
        unpacked = crilayla_decompress(stored_bytes);
      }
      ClassSource source;
      std::uint64_t position = 0;
      known->second = parse_class_record(packed ? std::string_view(unpacked) : stored_bytes, position, source, budget_left);
      if (known->second && sources.find(source.name) == sources.end()) enter(sources, std::move(source), nullptr);
    }
    if (!known->second && debug) std::fprintf(stderr, "scenario script not parsed: %s\n", item->first.c_str());
  }
}

void add_folder_sources(const std::string& folder, SourceTable& sources, std::set<Bytes>* game_classes) {
  for (const auto& entry : std::filesystem::directory_iterator(path_from_text(folder))) {
    std::error_code ec;
    if (!entry.is_regular_file(ec)) continue;
    if (text_from_path(entry.path().extension()) != ".scf") continue;
    const Bytes data = load_whole_file(text_from_path(entry.path()));
    ClassSource source;
    std::uint64_t position = 0;
    if (!parse_class_record(data, position, source)) continue;
    if (!game_classes) std::fprintf(stderr, "overlay: %s\n", source.name.c_str());
    enter(sources, std::move(source), game_classes);
  }
}

}  // namespace ksn
