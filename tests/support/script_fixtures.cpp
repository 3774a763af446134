/*
 * Turns assembler text into the three binary forms scripts are loaded from: a single record, a
 * packed image and an archive. Each function assembles the whole text first and then hands the
 * classes to the matching writer.
 */
#include "support/script_fixtures.hpp"

#include "data/check.hpp"
#include "scriptasm/assembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "support/cpk_writer.hpp"

namespace ksn::test {

Bytes assemble_record(std::string_view text) {
  const auto classes = assemble_script(text, "fixture");
  // front() needs a class to exist, and a second one would be silently left out.
  check(classes.size() == 1, "a record fixture holds one class");
  return write_class_record(classes.front());
}

Bytes assemble_image(std::string_view text) {
  std::vector<Bytes> records;
  for (const AsmClass& c : assemble_script(text, "fixture")) records.push_back(write_class_record(c));
  return write_packed_image(records);
}

Bytes assemble_scenario_archive(std::string_view text, bool pack) {
  std::vector<CpkFileSpec> files;
  for (ArchiveEntry& e : scenario_archive_entries(assemble_script(text, "fixture"))) {
    CpkFileSpec f;
    f.dir = std::move(e.dir);
    f.name = std::move(e.name);
    f.data = std::move(e.data);
    // One flag applies to every entry, so an archive never mixes packed and plain requests.
    f.pack = pack;
    files.push_back(std::move(f));
  }
  return write_cpk(files).bytes;
}

}  // namespace ksn::test
