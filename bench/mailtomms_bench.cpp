// Taking a mail apart for MMS: the parts of one multipart mail decoded into
// part files (ParseAttachmentsFromInboundMessage). The mail is the file
// named by OXEL_MAIL_FILE (bench/mail_to_mms.py passes the one it gave
// Python's email package too), else one of 20 base64 JPEG parts made here.
// Each run writes the part files into a fresh folder and deletes them.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/base64.h"
#include "mmsc/connections/mailtommsparts.h"

namespace {

std::string MadeMail() {
  std::string mail = "From: a@mail.test\r\nContent-Type: multipart/mixed; boundary=\"BENCH\"\r\n\r\n";
  std::string data(15000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::vector<char> encoded(data.size() * 2);
  size_t n = Base64EncodeBuffer(data.data(), encoded.data(), data.size(), encoded.size());
  for (int part = 0; part < 20; ++part) {
    mail += "--BENCH\r\nContent-Type: image/jpeg; name=\"p" + std::to_string(part) +
            ".jpg\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    for (size_t at = 0; at < n; at += 76)
      mail += std::string(encoded.data() + at, std::min<size_t>(76, n - at)) + "\r\n";
  }
  return mail + "--BENCH--\r\n";
}

void EmptyFolder(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) unlink((path + "/" + e->d_name).c_str());
  closedir(dir);
}

void BM_MailParts(benchmark::State& state) {
  char base[] = "/tmp/mailmmsbench-XXXXXX";
  if (!mkdtemp(base)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string folder = base;
  std::string mail_path;
  std::string boundary;
  if (const char* given = std::getenv("OXEL_MAIL_FILE")) {
    mail_path = given;
    boundary = std::string("--") + (std::getenv("OXEL_MAIL_BOUNDARY") ? std::getenv("OXEL_MAIL_BOUNDARY") : "");
  } else {
    mail_path = folder + "/mail";
    std::string mail = MadeMail();
    FILE* f = fopen(mail_path.c_str(), "wb");
    fwrite(mail.data(), 1, mail.size(), f);
    fclose(f);
    boundary = "--BENCH";
  }
  MailPartTarget target;
  target.Folder = folder + "/M";
  target.FolderName = "M";
  int64_t parts = 0;
  for (auto _ : state) {
    int fd = open(mail_path.c_str(), O_RDONLY);
    std::vector<MailMmsPart> out;
    parts += ParseAttachmentsFromInboundMessage(fd, boundary.c_str(), target, &out);
    close(fd);
    EmptyFolder(target.Folder);
  }
  state.counters["parts"] = benchmark::Counter(static_cast<double>(parts), benchmark::Counter::kIsRate);
  rmdir(target.Folder.c_str());
  unlink((folder + "/mail").c_str());
  rmdir(folder.c_str());
}
BENCHMARK(BM_MailParts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
