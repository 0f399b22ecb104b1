// Taking a stored MMS apart: a 300 KB message of 20 parts decoded into its
// header file and part files (ParseMMSMessageToFile), beside the bare work
// underneath it: the same 21 files created under a temporary name, written,
// flushed and renamed into place. Both run in one program on the same
// folder, so the ratio says what the decoding itself costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mmsc/delivery/mmsdecode.h"

namespace {

// 20 parts of 15000 bytes give the 300000 bytes of content. Message and the bare loop both take
// their sizes from these two constants, which keeps the two sides writing the same amount of part
// data.
constexpr int kParts = 20;
constexpr size_t kPartSize = 15000;

// Writes n as a WSP variable-length integer: seven bits a byte, highest group first, the top bit
// set on each byte but the last. The groups are collected lowest first and then pushed in reverse.
// 15000 becomes F5 18, and 20 is the single byte 14. Five bytes are enough for 32 bits.
void Uintvar(std::vector<uint8_t>* out, uint32_t n) {
  uint8_t tmp[5];
  int k = 0;
  tmp[k++] = n & 0x7F;
  while (n >>= 7) tmp[k++] = 0x80 | (n & 0x7F);
  while (k) out->push_back(tmp[--k]);
}

// The closing zero marks the end of the text for the reader, so s must not contain a zero byte
// itself.
void Text(std::vector<uint8_t>* out, const std::string& s) {
  out->insert(out->end(), s.begin(), s.end());
  out->push_back(0);
}

// m-retrieve-conf, multipart.mixed, 20 JPEG parts named by Content-Location
// with a Content-ID each.
std::vector<uint8_t> Message() {
  std::vector<uint8_t> pdu = {0x8C, 0x84, 0x98};
  Text(&pdu, "T-1");
  pdu.insert(pdu.end(), {0x8D, 0x92, 0x96});
  Text(&pdu, "Benchmark pictures");
  // Built apart because its length goes in front of it. Here that is 25 bytes: the leading octet,
  // 23 characters of address and the closing zero. The single length byte used below holds for at
  // most 30.
  std::vector<uint8_t> from = {0x80};
  Text(&from, "+447700900111/TYPE=PLMN");
  pdu.push_back(0x89);
  pdu.push_back(static_cast<uint8_t>(from.size()));  // a Value-length below 31
  pdu.insert(pdu.end(), from.begin(), from.end());
  // The content type is the last header, since the multipart body follows it at once, starting
  // with the number of parts.
  pdu.insert(pdu.end(), {0x84, 0xA3});
  Uintvar(&pdu, kParts);
  for (int i = 0; i < kParts; ++i) {
    // Each part is laid out as header length, data length, headers, data, so the headers are
    // gathered first to learn their size.
    std::vector<uint8_t> headers = {0x9E, 0x8E};
    Text(&headers, "picture" + std::to_string(i) + ".jpg");
    headers.push_back(0xC0);
    // WSP writes a quoted string with its opening quote only, so no closing quote is added.
    Text(&headers, "\"<p" + std::to_string(i) + ">");
    Uintvar(&pdu, static_cast<uint32_t>(headers.size()));
    Uintvar(&pdu, kPartSize);
    pdu.insert(pdu.end(), headers.begin(), headers.end());
    // The cast keeps the low eight bits, and adding i makes the parts differ: byte 10 of part 3 is
    // 313, stored as 57.
    for (size_t k = 0; k < kPartSize; ++k) pdu.push_back(static_cast<uint8_t>(k * 31 + i));
  }
  return pdu;
}

std::string Folder() {
  char name[] = "/tmp/mmsdecode-bench-XXXXXX";
  const char* made = mkdtemp(name);
  return made ? made : "/tmp";
}

void RemoveTree(const std::string& path) {
  std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) std::abort();
}

// Every iteration names a new header file (m0.hdr, m1.hdr and so on), so none meets the output of
// an earlier one. Building the message and removing the tree stay outside the timed loop.
void BM_ParseMMSMessageToFile(benchmark::State& state) {
  std::vector<uint8_t> pdu = Message();
  std::string root = Folder();
  int n = 0;
  for (auto _ : state) {
    std::string header = root + "/m" + std::to_string(n++) + ".hdr";
    ParseMMSMessageToFile(pdu.data(), pdu.size(), nullptr, nullptr, nullptr, 0, header.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pdu.size()));
  RemoveTree(root);
}

// The data is flushed before the rename, so the final name appears only once the content is on
// disk. O_EXCL and RENAME_NOREPLACE make an existing temporary or final name an error, and a short
// write counts as a failure too; each of these ends the program.
void WriteWhole(const std::string& path, const uint8_t* data, size_t length) {
  std::string temp = path + ".~tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd < 0) std::abort();
  if (write(fd, data, length) != static_cast<ssize_t>(length) || fsync(fd) != 0) std::abort();
  close(fd);
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) std::abort();
}

// Each iteration makes a folder for the 20 pictures and puts the header file beside it. Every
// picture gets the last 15000 bytes of the message, which are exactly the last part's data.
void BM_BareCreateWriteRename(benchmark::State& state) {
  std::vector<uint8_t> pdu = Message();
  std::string root = Folder();
  std::vector<uint8_t> header(1200, 'h');
  int n = 0;
  for (auto _ : state) {
    std::string base = root + "/m" + std::to_string(n++);
    if (mkdir(base.c_str(), 0770) != 0) std::abort();
    for (int i = 0; i < kParts; ++i)
      WriteWhole(base + "/picture" + std::to_string(i) + ".jpg", pdu.data() + pdu.size() - kPartSize, kPartSize);
    WriteWhole(base + ".hdr", header.data(), header.size());
  }
  // Counts the message size, as the decoding benchmark does, and not the bytes written, so the two
  // rates can be divided directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pdu.size()));
  RemoveTree(root);
}

}  // namespace

BENCHMARK(BM_ParseMMSMessageToFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareCreateWriteRename)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
