// oxelrun: tunes written for these tests converted between RTTTL, iMelody,
// MIDI and Smart Messaging, each result read back by a reader that is not
// ours: midicsv (Debian) lists the MIDI file's events, timidity renders it to
// WAV and SoX measures the sound, and tests/peers/ringtone_peer.py reads the
// iMelody text and the Smart Messaging hex from their published layouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace {

using testsupport::RunProcess;

struct Note {
  int pitch;  // -1 for a rest
  int ticks;  // 96 to the quarter
  bool operator==(const Note& o) const { return pitch == o.pitch && ticks == o.ticks; }
};

std::ostream& operator<<(std::ostream& os, const Note& n) { return os << "(" << n.pitch << " " << n.ticks << ")"; }

struct Tune {
  std::string name;
  int beat;
  std::vector<Note> notes;
};

// The fixtures: one tune in each input form and what it holds.
const char kRtttl[] = "Scale:d=8,o=5,b=120:c,d,e,f,g,a,b,4c6,p,16c#,2e.,32g";
const Tune kRtttlTune = {"Scale", 120, {{60, 48}, {62, 48}, {64, 48}, {65, 48}, {67, 48}, {69, 48}, {71, 48},
                                        {72, 96}, {-1, 48}, {61, 24}, {64, 288}, {67, 12}}};

const char kIMelody[] =
    "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:Climb\r\nBEAT:90\r\nSTYLE:S1\r\nVOLUME:V8\r\n"
    "MELODY:*3c2d2e2f3.r3(g4a4@2)vibeon*4#c1&e5;ledoff\r\nEND:IMELODY\r\n";
const Tune kIMelodyTune = {"Climb", 90, {{60, 96}, {62, 96}, {64, 96}, {65, 72}, {-1, 48}, {67, 24}, {69, 24},
                                         {67, 24}, {69, 24}, {73, 192}, {75, 8}}};

// Written by csvmidi at 480 to the quarter: a chord (the higher note
// stays), a drum (left out), a note-on of velocity 0 as a note-off, a gap
// (a rest) and a note cut short by the next one.
const char kMidiCsv[] =
    "0, 0, Header, 1, 2, 480\n"
    "1, 0, Start_track\n"
    "1, 0, Tempo, 750000\n"
    "1, 0, Title_t, \"Bells\"\n"
    "1, 0, End_track\n"
    "2, 0, Start_track\n"
    "2, 0, Note_on_c, 0, 60, 90\n"
    "2, 0, Note_on_c, 0, 55, 90\n"
    "2, 0, Note_on_c, 9, 36, 90\n"
    "2, 480, Note_off_c, 0, 60, 0\n"
    "2, 480, Note_off_c, 0, 55, 0\n"
    "2, 480, Note_off_c, 9, 36, 0\n"
    "2, 480, Note_on_c, 0, 64, 90\n"
    "2, 720, Note_on_c, 0, 64, 0\n"
    "2, 960, Note_on_c, 0, 67, 90\n"
    "2, 1680, Note_off_c, 0, 67, 0\n"
    "2, 1680, Note_on_c, 0, 72, 90\n"
    "2, 2400, Note_on_c, 0, 74, 90\n"
    "2, 2640, Note_off_c, 0, 72, 0\n"
    "2, 2880, Note_off_c, 0, 74, 0\n"
    "2, 2880, End_track\n"
    "0, 0, End_of_file\n";
const Tune kMidiTune = {"Bells", 80, {{60, 96}, {64, 48}, {-1, 48}, {67, 144}, {72, 144}, {74, 96}}};

class OxelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("fixture.rtl"), kRtttl));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("fixture.imy"), kIMelody));
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("fixture.csv"), kMidiCsv));
    testsupport::ProcessResult r =
        RunProcess({"csvmidi", dir_.File("fixture.csv"), dir_.File("fixture.mid")}, "", 60000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Runs the program; the output file is there beforehand with stale
  // content, as the gateway reserves it.
  testsupport::ProcessResult Run(const std::string& in, const std::string& out, const std::string& word = "plivomt") {
    EXPECT_TRUE(testsupport::WriteFileText(dir_.File(out), "stale"));
    return RunProcess({testsupport::BinDir() + "/oxelrun", word, dir_.File(in), dir_.File(out)}, "", 60000);
  }

  std::string Read(const std::string& name) {
    std::string text;
    EXPECT_TRUE(testsupport::ReadFileText(dir_.File(name), &text));
    return text;
  }

  // The tune as ringtone_peer.py reads it.
  Tune PeerRead(const char* kind, const std::string& name) {
    testsupport::ProcessResult r =
        RunProcess({"python3", testsupport::PeersDir() + "/ringtone_peer.py", kind, dir_.File(name)}, "", 60000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Tune t{"", 0, {}};
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("beat ", 0) == 0) {
        t.beat = std::atoi(line.c_str() + 5);
      } else if (line.rfind("name ", 0) == 0) {
        t.name = line.substr(5);
      } else if (line == "name") {
        t.name.clear();
      } else {
        Note n{};
        std::istringstream(line) >> n.pitch >> n.ticks;
        t.notes.push_back(n);
      }
    }
    return t;
  }

  // The MIDI file as midicsv lists it: each note's pitch, start and end on
  // one track, 96 ticks to the quarter, and the tempo as a beat.
  Tune MidiRead(const std::string& name) {
    testsupport::ProcessResult r = RunProcess({"midicsv", dir_.File(name)}, "", 60000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Tune t{"", 0, {}};
    std::map<int, int> on;  // pitch to its start
    int last_end = -1;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      std::string field;
      while (std::getline(fields, field, ',')) {
        while (!field.empty() && field[0] == ' ') field.erase(0, 1);
        f.push_back(field);
      }
      if (f.size() < 3) continue;
      if (f[2] == "Header") {
        EXPECT_EQ(f[3], "0");   // format 0
        EXPECT_EQ(f[4], "1");   // one track
        EXPECT_EQ(f[5], "96");  // ticks to the quarter
      } else if (f[2] == "Tempo") {
        t.beat = 60000000 / std::atoi(f[3].c_str());
      } else if (f[2] == "Title_t") {
        t.name = f[3].substr(1, f[3].size() - 2);
      } else if (f[2] == "Note_on_c" && std::atoi(f[5].c_str()) > 0) {
        int start = std::atoi(f[1].c_str());
        if (last_end >= 0 && start > last_end) t.notes.push_back({-1, start - last_end});
        on[std::atoi(f[4].c_str())] = start;
      } else if (f[2] == "Note_off_c" || f[2] == "Note_on_c") {
        int pitch = std::atoi(f[4].c_str());
        int end = std::atoi(f[1].c_str());
        t.notes.push_back({pitch, end - on[pitch]});
        last_end = end;
      }
    }
    return t;
  }

  // The length in seconds of the MIDI file as timidity plays it, by SoX.
  double RenderedSeconds(const std::string& name) {
    std::string wav = dir_.File(name + ".wav");
    testsupport::ProcessResult r =
        RunProcess({"timidity", "-c", "/etc/timidity/freepats.cfg", "-Ow", "-o", wav, dir_.File(name)}, "", 120000);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    r = RunProcess({"sox", "--i", "-D", wav}, "", 60000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return std::atof(r.out.c_str());
  }

  static double Seconds(const Tune& t) {
    int ticks = 0;
    for (const Note& n : t.notes) ticks += n.ticks;
    return ticks / 96.0 * 60.0 / t.beat;
  }

  testsupport::TempDir dir_;
};

void ExpectTune(const Tune& got, const Tune& want, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.beat, want.beat);
  EXPECT_EQ(got.notes, want.notes);
}

TEST_F(OxelRun, EveryInputBecomesAMidiFileNoteByNote) {
  struct Case {
    const char* in;
    const Tune* tune;
  } cases[] = {{"fixture.rtl", &kRtttlTune}, {"fixture.imy", &kIMelodyTune}, {"fixture.mid", &kMidiTune}};
  for (const Case& c : cases) {
    testsupport::ProcessResult r = Run(c.in, "out.mid");
    ASSERT_EQ(r.exit_code, 0) << c.in << r.err;
    EXPECT_EQ(Read("out.mid").substr(0, 4), "MThd");
    ExpectTune(MidiRead("out.mid"), *c.tune, c.in);
  }
}

TEST_F(OxelRun, TheMidiFilePlaysForTheTunesLength) {
  // timidity adds the same release after the last note of every file: the
  // difference of two renderings is the difference of the tunes.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("ref.rtl"), "Ref:d=4,o=5,b=60:c"));
  ASSERT_EQ(Run("ref.rtl", "ref.mid").exit_code, 0);
  const double reference = RenderedSeconds("ref.mid");
  for (auto [in, tune] : {std::pair{"fixture.rtl", &kRtttlTune}, std::pair{"fixture.imy", &kIMelodyTune}}) {
    ASSERT_EQ(Run(in, "out.mid").exit_code, 0);
    EXPECT_NEAR(RenderedSeconds("out.mid") - reference, Seconds(*tune) - 1.0, 0.05) << in;
  }
}

TEST_F(OxelRun, RtttlAndMidiBecomeIMelody) {
  for (auto [in, tune] : {std::pair{"fixture.rtl", &kRtttlTune}, std::pair{"fixture.mid", &kMidiTune},
                          std::pair{"fixture.imy", &kIMelodyTune}}) {
    ASSERT_EQ(Run(in, "out.imy").exit_code, 0) << in;
    ExpectTune(PeerRead("imy", "out.imy"), *tune, in);
  }
  ASSERT_EQ(Run("fixture.rtl", "out.imy").exit_code, 0);
  EXPECT_EQ(Read("out.imy"),
            "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:Scale\r\nBEAT:120\r\n"
            "MELODY:*3c3d3e3f3g3a3b3*4c2r3*3#c4e1.g5\r\nEND:IMELODY\r\n");
}

TEST_F(OxelRun, EveryInputBecomesASmartMessagingTone) {
  for (auto [in, tune] : {std::pair{"fixture.rtl", &kRtttlTune}, std::pair{"fixture.imy", &kIMelodyTune},
                          std::pair{"fixture.mid", &kMidiTune}}) {
    ASSERT_EQ(Run(in, "out.nok").exit_code, 0) << in;
    Tune got = PeerRead("nok", "out.nok");
    // The format's tempo is the nearest of its table.
    Tune want = *tune;
    if (want.beat == 120) want.beat = 125;
    ExpectTune(got, want, in);
  }
}

TEST_F(OxelRun, SmartMessagingGoldenVectors) {
  // The decoder is checked first on a tone published with its layout.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("published.nok"),
                                         "024A3A51D195CDD004001B20550590610560558550548540820849900000"));
  Tune published = PeerRead("nok", "published.nok");
  EXPECT_EQ(published.beat, 160);
  ASSERT_EQ(published.notes.size(), 10u);
  EXPECT_EQ(published.notes[0], (Note{76, 96}));

  struct Case {
    const char* rtttl;
    const char* hex;
    Note first;
  } cases[] = {
      // Title "MyTone", tempo 125, scale 1, a5 1/8, pause 1/8, c#6 1/16 (scale 2), e5 dotted half, c5 1/4.
      {"MyTone:d=4,o=5,b=125:8a,8p,16c#6,2e.,c", "024A3A5935E551BDB9940400131C834C20C492820A948A0000", {69, 48}},
      // No title, the defaults (d=4, o=6, b=63: tempo 63 is in the table).
      {":d=4,o=6,b=63:c", "024A3A4004000710922800", {72, 96}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File("g.rtl"), c.rtttl));
    ASSERT_EQ(Run("g.rtl", "g.nok").exit_code, 0) << c.rtttl;
    EXPECT_EQ(Read("g.nok"), c.hex) << c.rtttl;
    Tune decoded = PeerRead("nok", "g.nok");
    ASSERT_FALSE(decoded.notes.empty());
    EXPECT_EQ(decoded.notes[0], c.first) << c.rtttl;
  }
}

TEST_F(OxelRun, TheAccessWordIsNotLookedAt) {
  for (const char* word : {"plivomt", "", "anything"}) {
    EXPECT_EQ(Run("fixture.rtl", "out.mid", word).exit_code, 0) << word;
  }
}

TEST_F(OxelRun, BadInputFailsCleanlyWithAnEmptyOutput) {
  std::string million = "Many:d=4,o=5,b=100:";
  for (int i = 0; i < 1000000; ++i) million += "c,";
  std::string many = "Many:d=4,o=5,b=100:";
  for (int i = 0; i < 3000; ++i) many += "c,";
  std::string repeat = "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nMELODY:(";
  for (int i = 0; i < 500; ++i) repeat += "c5";
  repeat += "@9)\r\nEND:IMELODY\r\n";
  std::string long_tune = "Long:d=16,o=5,b=100:";
  for (int i = 0; i < 300; ++i) long_tune += "c,";
  const std::string header = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14);
  struct Case {
    const char* what;
    std::string input;
    const char* in;
    const char* out;
  } cases[] = {
      {"octave 99", "Bad:d=4,o=99,b=100:c", "bad.rtl", "out.mid"},
      {"beat 0", "Bad:d=4,o=5,b=0:c", "bad.rtl", "out.mid"},
      {"duration 3", "Bad:d=3,o=5,b=100:c", "bad.rtl", "out.mid"},
      {"an unknown note", "Bad:d=4,o=5,b=100:c,x", "bad.rtl", "out.imy"},
      {"no notes section", "Bad:d=4,o=5,b=100", "bad.rtl", "out.mid"},
      {"a million notes", million, "bad.rtl", "out.mid"},
      {"3000 notes", many, "bad.rtl", "out.mid"},
      {"a repeat that runs away", repeat, "bad.imy", "out.mid"},
      {"a nested repeat", "MELODY:(c2(d2@2)@2)\r\n", "bad.imy", "out.mid"},
      {"an unknown melody word", "MELODY:c2zz\r\n", "bad.imy", "out.mid"},
      {"beat out of range", "BEAT:5000\r\nMELODY:c2\r\n", "bad.imy", "out.mid"},
      {"no melody", "BEGIN:IMELODY\r\nEND:IMELODY\r\n", "bad.imy", "out.nok"},
      {"a chunk past the end", header + std::string("MTrk\0\0\xFF\xFF\0\x90\x3C\x40", 12), "bad.mid", "out.imy"},
      {"a header past the end", std::string("MThd\0\0\0\xFF\0\0", 10), "bad.mid", "out.imy"},
      {"an event past the track", header + std::string("MTrk\0\0\0\3\0\x90\x3C", 11), "bad.mid", "out.imy"},
      {"a time-code division", std::string("MThd\0\0\0\6\0\0\0\1\xE7\x28", 14), "bad.mid", "out.imy"},
      {"no notes", header + std::string("MTrk\0\0\0\4\0\xFF\x2F\0", 12), "bad.mid", "out.nok"},
      {"empty", "", "bad.mid", "out.mid"},
      {"a tune beyond 255 instructions", long_tune, "bad.rtl", "out.nok"},
      {"an input form not known", kRtttl, "bad.wav", "out.mid"},
      {"an output form not known", kRtttl, "bad.rtl", "out.rtl"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testsupport::WriteFileText(dir_.File(c.in), c.input));
    testsupport::ProcessResult r = Run(c.in, c.out);
    EXPECT_NE(r.exit_code, 0) << c.what;
    EXPECT_EQ(Read(c.out), "") << c.what;
  }
  // 300 sixteenths fit a MIDI file.
  ASSERT_TRUE(testsupport::WriteFileText(dir_.File("long.rtl"), long_tune));
  EXPECT_EQ(Run("long.rtl", "out.mid").exit_code, 0);
}

}  // namespace
