// The presentation the gateway adds to a composed MMS message, and the MMSC
// to a mail taken in as MMS, when it brings none of its own: one slide (par) per text or visual part, an audio part
// sharing the slide of the part before it, each slide as long as the kind of
// the part that opened it.
#pragma once

#include <string>
#include <vector>

struct AutoSmilSettings {
  bool OldFormat = false;        // no regions and no layout head
  std::string Header;            // written in place of the layout head when set
  std::string ParText = "<par dur=\"3s\">";
  std::string ParImage = "<par dur=\"5s\">";
  std::string ParVideo = "<par dur=\"11s\">";
};

// The settings of a record that holds the EMailAutoSmil keys (the gateway's
// and the MMSC's settings records name them alike).
template <class Record>
AutoSmilSettings AutoSmilSettingsOf(const Record& values) {
  AutoSmilSettings smil;
  smil.OldFormat = values.EMailAutoSmilOldFormat;
  smil.Header = values.EMailAutoSmilHeader;
  smil.ParText = values.EMailAutoSmilParDurText;
  smil.ParImage = values.EMailAutoSmilParDurImage;
  smil.ParVideo = values.EMailAutoSmilParDurVideo;
  return smil;
}

// The media type of one part location value ("name" or "name;type[;...]"):
// for a packed part (a name holding ".dm", any case) the type of the name
// cut there, so that it counts with the type of its content; else the text
// after the first ";" (blanks skipped) up to the next ";", or the type of
// the file name.
std::string LocationPartType(const std::string& value);

// The SMIL text (lines ended CR LF) for the part locations, in order; the
// source of each element is the location's name after its last "/" or "\".
// Empty when a part is itself a presentation (application/smil).
std::string BuildAutoSmilText(const std::vector<std::string>& locations, const AutoSmilSettings& settings);
