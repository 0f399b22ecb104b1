// The gateway run for over-the-air push requests: curl against oxelhub, the
// queue files the requests leave, and the push PDU they carry read back by
// tshark and wbxml2xml (tests/peers/ota_push.py).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/e2e/hub_fixture.h"
#include "tests/support/testsupport.h"

namespace ota {

// One queue file: its name and its key lines.
struct QueueFile {
  std::string name;
  std::map<std::string, std::string> keys;
  std::vector<std::string> lines;
};

// A reply as curl saw it.
struct Reply {
  std::string status;
  std::string head;
  std::string body;
};

// The reader's lines "key=value" up to the decoded document, then the rest.
struct Decoded {
  std::map<std::string, std::string> fields;
  std::string xml;
};

class OtaPushTest : public ::testing::Test {
 protected:
  void Start(const std::string& extra_smsgw = "", const std::string& mmsc_ini = "") {
    hub_.WriteIni(extra_smsgw);
    if (!mmsc_ini.empty()) {
      ASSERT_TRUE(testsupport::WriteFileText(hub_.DataFile("MMSC.INI"), mmsc_ini));
    }
    ASSERT_TRUE(hub_.Start());
  }

  Reply Get(const std::string& query, const std::string& login = "") {
    const std::string url = "http://127.0.0.1:" + std::to_string(hub_.web_port_) + "/?" + query;
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "60", url};
    if (!login.empty()) argv.insert(argv.begin() + 1, {"-u", login});
    testsupport::ProcessResult r = testsupport::RunProcess(argv, "", 90000);
    Reply reply;
    const size_t end = r.out.find("\r\n\r\n");
    reply.head = r.out.substr(0, end);
    reply.status = reply.head.substr(0, reply.head.find("\r\n"));
    reply.body = end == std::string::npos ? "" : r.out.substr(end + 4);
    return reply;
  }

  // The queue files of data/Q and its sub-folders, by name.
  std::vector<QueueFile> QueueFiles() const {
    std::vector<QueueFile> files;
    Collect(hub_.DataFile("Q"), &files);
    std::sort(files.begin(), files.end(), [](const QueueFile& a, const QueueFile& b) { return a.name < b.name; });
    return files;
  }
  static void Collect(const std::string& dir, std::vector<QueueFile>* files) {
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Folders)) {
      Collect(dir + "/" + name, files);
    }
    for (const std::string& name : ListFolder(dir.c_str(), nullptr, EntryKind::Files)) {
      std::string text;
      testsupport::ReadFileText(dir + "/" + name, &text);
      QueueFile f{name, {}, testsupport::CrlfLines(text)};
      for (const std::string& line : f.lines) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) f.keys[line.substr(0, eq)] = line.substr(eq + 1);
      }
      files->push_back(f);
    }
  }
  void Clear() { testsupport::RemoveTree(hub_.DataFile("Q")); }

  // The Data of a recipient's files joined in the order of their part
  // numbers (the names sort so for fewer than ten parts).
  static std::string JoinedData(const std::vector<QueueFile>& files, const std::string& recipient) {
    std::string pdu;
    for (const QueueFile& f : files) {
      if (f.keys.count("PhoneNumber") && f.keys.at("PhoneNumber") == recipient) pdu += f.keys.at("Data");
    }
    return pdu;
  }

  // The PDU as tshark and wbxml2xml read it; with a viewed document, "same"
  // says whether the decoded body is that document.
  Decoded Decode(const std::string& pdu, const std::string& viewed = "") {
    std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/ota_push.py", "decode", pdu};
    if (!viewed.empty()) {
      const std::string path = dir_.File("viewed.xml");
      EXPECT_TRUE(testsupport::WriteFileText(path, viewed));
      argv.push_back(path);
    }
    testsupport::ProcessResult r = testsupport::RunProcess(argv, "", 90000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Decoded d;
    size_t at = 0;
    while (at < r.out.size()) {
      size_t end = r.out.find('\n', at);
      if (end == std::string::npos) end = r.out.size();
      const std::string line = r.out.substr(at, end - at);
      const size_t eq = line.find('=');
      if (line.rfind("<", 0) == 0 || eq == std::string::npos) {
        d.xml = r.out.substr(at);
        break;
      }
      d.fields[line.substr(0, eq)] = line.substr(eq + 1);
      at = end + 1;
    }
    return d;
  }

  // HMAC-SHA1 by Python's hmac.
  static std::string Mac(const std::string& key_hex, const std::string& data_hex) {
    testsupport::ProcessResult r = testsupport::RunProcess(
        {"python3", testsupport::PeersDir() + "/ota_push.py", "mac", key_hex, data_hex}, "", 60000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  testsupport::TempDir dir_;
  HubRun hub_;
};

}  // namespace ota
