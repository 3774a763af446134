// ksnasm: assembles script class text into class records or a script image, and prints the
// classes of a record or an image back as text.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/text_path.hpp"
#include "scriptasm/assembler.hpp"
#include "scriptasm/disassembler.hpp"
#include "scriptasm/script_writer.hpp"
#include "vm/sources.hpp"
#include "vm/vm.hpp"

namespace {

// Command-line front end that turns text files into records or images, or prints such a file back
// as text. When building, main assembles all inputs and encodes all classes before it writes, so
// an error in the text of one input leaves the targets untouched. Errors travel as exceptions to
// main, which reports them and returns 1; a wrong command line prints this usage text and returns
// 2.
constexpr const char* usage =
    "usage: ksnasm -o RECORD.scf FILE...      one class record (the files hold one class)\n"
    "       ksnasm --records DIR FILE...      one <Class>.scf per class, into DIR\n"
    "       ksnasm --image IMAGE FILE...      a script image of every class, LZSS-packed\n"
    "       ksnasm --unpacked-image IMAGE FILE...  the same without the packing\n"
    "       ksnasm -d FILE                    print the classes of a record or an image, packed or not\n";

// Writes beside the target and then renames over it, so a failed write leaves an existing target
// as it was.
void write_file(const std::string& path, const ksn::Bytes& bytes) {
  const auto target = ksn::path_from_text(path);
  const auto temp = ksn::path_from_text(path + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may fail only when they are flushed, so this has to come before the check.
    out.flush();
    ksn::check(static_cast<bool>(out), "cannot write " + path);
  }
  // The block above has closed the stream by now; Windows can refuse to rename a file that is
  // still open.
  std::filesystem::rename(temp, target);
}

int disassemble(const std::string& path) {
  const ksn::Bytes data = ksn::load_whole_file(path);
  std::vector<std::shared_ptr<ksn::ClassSource>> sources;
  try {
    sources = ksn::read_classes_to_print(data);
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  ksn::VM vm;
  bool first = true;
  for (const auto& source : sources) {
    const std::string text = ksn::disassemble_class(vm, source);
    // The blank line goes between classes, not after the last one.
    std::fputs(first ? "" : "\n", stdout);
    std::fputs(text.c_str(), stdout);
    first = false;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Tested before the count below, because this form has just two arguments; the others need an
    // option, a target and at least one file.
    if (args.size() == 2 && (args[0] == "-d" || args[0] == "--disassemble")) return disassemble(args[1]);
    if (args.size() < 3) {
      std::fputs(usage, stderr);
      return 2;
    }
    const std::string mode = args[0];
    const std::string target = args[1];
    std::vector<ksn::AsmClass> classes;
    for (std::size_t i = 2; i < args.size(); ++i) {
      for (auto& c : ksn::assemble_script(ksn::load_whole_file(args[i]), args[i])) classes.push_back(std::move(c));
    }
    std::vector<ksn::Bytes> records;
    // records[i] belongs to classes[i]; the --records branch relies on that to name its files.
    for (const auto& c : classes) records.push_back(ksn::write_class_record(c));

    if (mode == "-o") {
      ksn::check(records.size() == 1, "-o writes one class; the files hold " + std::to_string(records.size()));
      write_file(target, records[0]);
    } else if (mode == "--records") {
      std::filesystem::create_directories(ksn::path_from_text(target));
      for (std::size_t i = 0; i < records.size(); ++i) write_file(target + "/" + classes[i].name + ".scf", records[i]);
    } else if (mode == "--image") {
      write_file(target, ksn::write_packed_image(records));
    } else if (mode == "--unpacked-image") {
      write_file(target, ksn::write_script_image(records));
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ksnasm: %s\n", e.what());
    return 1;
  }
}
