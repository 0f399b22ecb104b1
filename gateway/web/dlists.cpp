/*
 * Answers the distribution list and address book requests of one account. Each handler reads its
 * parameters, carries out at most one kind of edit and then sends a plain text listing or an HTML
 * page filled from a template. The edits share one pattern: get the folder, take its lock, read
 * the file, change the lines in memory and write them back. Pages are built after the edit from a
 * fresh read, so they show its result. Edits report no failure; the page simply shows what the
 * files hold.
 */
#include "gateway/web/dlists.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/debuglog.h"
#include "common/filelines.h"
#include "common/pagetemplate.h"
#include "common/text.h"
#include "gateway/core/addresses.h"
#include "gateway/web/dlistfiles.h"
#include "gateway/web/params.h"
#include "gateway/web/replies.h"
#include "gateway/web/webserver.h"
#include "platform/acct/oxelacct.h"
#include "platform/files.h"
#include "platform/names.h"

namespace {

constexpr char kListTag[] = "HandleDistributionListRequest";
constexpr char kBookTag[] = "HandleAddressBookRequest";

constexpr char kIndexPage[] = "DList Index.htm";
constexpr char kMembersPage[] = "DList Members.htm";
constexpr char kImportPage[] = "DList Import.htm";
constexpr char kBookPage[] = "Address Book.htm";
constexpr char kBookImportPage[] = "Address Book Import.htm";

constexpr char kListIndexTag[] = "@@DListIndex@@";
constexpr char kListNameTag[] = "@@DListName@@";
constexpr char kListMembersTag[] = "@@DListMembers@@";
constexpr char kBookMembersTag[] = "@@AddrBookMembers@@";

// Short parameters hold at most this many characters.
constexpr size_t kParamMax = 99;
// Template lines are read in pieces of this size; a filled line holds at
// most kNameLineSize characters with a name, kMemberLineSize with a member
// line.
constexpr uint32_t kTemplateLineSize = 1024;
constexpr size_t kNameLineSize = 1024;
constexpr size_t kMemberLineSize = 2048;

// ---- Parameters -------------------------------------------------------------

std::string Param(WebRequest* request, const char* name, size_t max) {
  // The buffer starts as zeros and has one place more than max, so the result is an empty string
  // if nothing is written to it.
  std::vector<char> value(max + 1);
  GetRequestParameter(request->Request, name, value.data(), value.size());
  return value.data();
}

// A parameter that may be as long as the request.
std::string LongParam(WebRequest* request, const char* name) {
  return Param(request, name, request->RequestLength);
}

// The text up to its first control character: a value never brings a line
// of its own into a file.
std::string CutAtControl(std::string text) {
  auto end = std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < ' '; });
  text.erase(end, text.end());
  return text;
}

// The text up to its first blank or control character; empty when it starts
// with one.
std::string CutAtWhite(std::string_view text) {
  auto end = std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
  return std::string(text.begin(), end);
}

bool Is(const std::string& value, const char* word) { return CompareTextNoCase(value.c_str(), word) == 0; }

// The list name of the request: leading blanks skipped, reduced to its base
// name.
std::string ListNameParam(WebRequest* request) {
  std::string raw = Param(request, "DListName", kParamMax);
  char base[kParamMax + 1];
  GetBaseFileName(SkipBlanks(raw.c_str()), base, sizeof base);
  return base;
}

// The extension is given in capitals, but the file functions find a list whatever the case of its
// real name.
std::string ListFileName(const std::string& name) { return name + ".TXT"; }

// ---- Replies ----------------------------------------------------------------

// The template of that name in the HTML folder of the program folder,
// opened for reading; -1 when it cannot be opened.
int OpenPageTemplate(const char* name) {
  // The folder and the template are both looked up without regard to case, since their names on
  // disk may be written differently. The caller closes the descriptor.
  char program[OXELACCT_PATH_SIZE];
  if (!GetRealProgramDirectory(program)) return -1;
  char real[256];
  if (!FindNameNoCase(program, kHtmlFolder, real, sizeof real)) return -1;
  std::string dir = std::string(program) + real + "/";
  if (!FindNameNoCase(dir.c_str(), name, real, sizeof real)) return -1;
  std::string path = dir + real;
  if (!PathIsFile(path.c_str())) return -1;
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// The empty line ends the HTTP header, so it comes last, and what is sent after it is the body.
void SendHead(HttpResponse* reply, const char* type) {
  SendLine(reply, "HTTP/1.0 200 OK");
  SendLine(reply, type);
  SendLine(reply, kNoCacheLines);
  SendLine(reply, "");
}

void SendNotFound(HttpResponse* reply) {
  SendLine(reply, "HTTP/1.0 404 Not Found");
  SendLine(reply, "");
}

// The HTTP status is 200 even for an error, so a client has to read the first line, "OK : ..." or
// "ERROR : ...", to learn the result.
void SendPlainLines(HttpResponse* reply, const std::string& first, const std::vector<std::string>& lines) {
  SendHead(reply, "Content-type: text/plain");
  SendLine(reply, first.c_str());
  for (const std::string& line : lines) SendLine(reply, line.c_str());
}

// What fills the markers of a page: the list name, and the lines a marker
// of a repeated line stands for.
struct PageValues {
  std::string ListName;
  // A null pointer means the page has no such listing, and its marker is not looked for. An empty
  // vector is different: lines with its marker are left out of the page. The vectors belong to the
  // caller and must outlive SendPage.
  const std::vector<std::string>* ListIndex = nullptr;
  const std::vector<std::string>* ListMembers = nullptr;
  const std::vector<std::string>* BookMembers = nullptr;
};

void SendFilledLine(HttpResponse* reply, const char* line, const PageValues& values, const char* repeated_tag,
                    const std::string* entry) {
  PageTag tags[2] = {{kListNameTag, values.ListName.c_str()}, {repeated_tag, entry ? entry->c_str() : ""}};
  // Without a repeated marker only the first tag is used, so the null name in the second is never
  // passed on as a tag. On a repeated line the list name is filled in as well.
  size_t count = repeated_tag ? 2 : 1;
  std::vector<char> out(repeated_tag ? kMemberLineSize : kNameLineSize);
  FillPageLine(line, tags, count, out.data(), out.size());
  SendLine(reply, out.data());
}

// Sends the page from the template: status and header lines, then every
// line, a line holding a listing's marker once per entry. Returns false when
// the template does not open (nothing is sent then).
bool SendPage(HttpResponse* reply, const char* template_name, const PageValues& values) {
  int fd = OpenPageTemplate(template_name);
  // Nothing has been sent at this point, so the handlers can still try another page or answer 404.
  if (fd < 0) return false;
  SendHead(reply, "Content-type: text/html");
  const std::pair<const char*, const std::vector<std::string>*> listings[] = {
      {kListIndexTag, values.ListIndex}, {kListMembersTag, values.ListMembers}, {kBookMembersTag, values.BookMembers}};
  char line[kTemplateLineSize];
  while (ReadFileLine(fd, line, sizeof line)) {
    bool repeated = false;
    for (const auto& [tag, entries] : listings) {
      // A template line is repeated for one listing only, the first in the order above whose
      // marker it holds. With the lists "A" and "B" a line with the index marker goes out twice.
      if (!entries || !FindNoCase(line, tag)) continue;
      for (const std::string& entry : *entries) SendFilledLine(reply, line, values, tag, &entry);
      repeated = true;
      break;
    }
    // Also reached for a listing with no entries, so a line with its marker never shows the bare
    // marker.
    if (repeated) continue;
    if (FindNoCase(line, kListNameTag)) {
      SendFilledLine(reply, line, values, nullptr, nullptr);
    } else {
      SendLine(reply, line);
    }
  }
  close(fd);
  return true;
}

// ---- Listings ---------------------------------------------------------------

std::vector<std::string> ListsOf(const char* account) {
  std::string folder;
  // A folder that cannot be had counts as no lists, and the page still appears with an empty
  // listing.
  if (!GetDistributionListFolder(account, false, &folder)) return {};
  return ListDistributionLists(folder);
}

// The address book's lines, sorted as an operator reads them (leading blanks
// skipped, without regard to case), at most kListingMax.
std::vector<std::string> SortedBookLines(const char* account) {
  std::string folder;
  std::vector<std::string> lines;
  if (!GetDistributionListFolder(account, false, &folder)) return lines;
  if (!ReadListFile(folder, kAddressBookFile, &lines)) return lines;
  // The limit applies before sorting, so a longer address book keeps its first lines in file order
  // and not the first ones of the alphabet.
  if (lines.size() > kListingMax) lines.resize(kListingMax);
  // The sort is stable: lines that compare equal keep their order in the file.
  std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    const char* pa = a.c_str();
    const char* pb = b.c_str();
    return CompareStringsSkipBlanks(&pa, &pb) < 0;
  });
  return lines;
}

// Also the fallback of the list handler when no other page applies or opens.
bool SendIndexPage(HttpResponse* reply, const char* account) {
  std::vector<std::string> lists = ListsOf(account);
  PageValues values;
  values.ListIndex = &lists;
  return SendPage(reply, kIndexPage, values);
}

// ---- Edits ------------------------------------------------------------------

std::string LowerWord(std::string_view line) {
  // The key for sets and maps of members. It follows the rule of LineHasMember, first word without
  // regard to case, so both ways of finding a member agree.
  std::string word(FirstWord(line));
  for (char& c : word) c = static_cast<char>(CharToLower(static_cast<unsigned char>(c)));
  return word;
}

// Adds the records' members the list does not hold yet; with replace the
// list is emptied first. The list file is there afterwards.
void ImportIntoList(const char* account, const std::string& name, const std::string& data, bool replace) {
  std::string folder;
  if (!GetDistributionListFolder(account, true, &folder)) return;
  // Parsing needs no file, so it is done before the lock is taken and a large import holds up
  // other edits for less time.
  std::vector<ImportRecord> records = ParseImportRecords(data);
  ListFolderLock lock(folder);
  if (!lock.Held()) return;
  std::string file = ListFileName(name);
  std::vector<std::string> old_lines;
  bool existed = ReadListFile(folder, file, &old_lines);
  std::vector<std::string> lines;
  std::unordered_set<std::string> held;
  if (!replace) {
    for (const std::string& line : old_lines) {
      // Leading white space is removed and blank lines are dropped, so that the first word of a
      // kept line is its member.
      std::string_view kept = SkipWhiteSpace(line.c_str());
      if (kept.empty()) continue;
      // The result of insert is ignored on purpose here: members that stand in the list twice
      // already are both kept.
      held.insert(LowerWord(kept));
      lines.emplace_back(kept);
    }
  }
  size_t added = 0;
  for (const ImportRecord& record : records) {
    // The insert fails for a member already in the list and also for one repeated within the
    // import, so the first record wins: "5550100,Ann" followed by "5550100,Bob" adds only Ann.
    if (record.Member.empty() || !held.insert(LowerWord(record.Member)).second) continue;
    lines.push_back(MemberLine(record.Member, record.Name));
    ++added;
  }
  // One line per import, not one per record: an import may hold hundreds of
  // thousands of records.
  DebugLogFormat(kListTag, "Import into %s: %zu records, %zu members added", name.c_str(), records.size(), added);
  // An import that adds nothing to an existing list leaves its file alone. With replace the file
  // is written even when no record has a member, which leaves an empty list.
  if (added > 0 || !existed || replace) WriteListFile(folder, file, lines);
}

// Appends the member line unless a line has the member. Returns true when
// the file changed.
bool AddLineOnce(std::vector<std::string>* lines, const std::string& member, const std::string& name) {
  // A member already there keeps its line and its name; the new name is not taken over.
  for (const std::string& line : *lines) {
    if (LineHasMember(line, member)) return false;
  }
  lines->push_back(MemberLine(member, name));
  return true;
}

// Removes the first line that has the member. Returns true when one went.
bool RemoveLine(std::vector<std::string>* lines, const std::string& member) {
  for (auto it = lines->begin(); it != lines->end(); ++it) {
    if (LineHasMember(*it, member)) {
      // Erasing invalidates the iterator, so the function returns at once. Further lines with the
      // same member stay.
      lines->erase(it);
      return true;
    }
  }
  return false;
}

// Adds the member to the list and, when it comes with a name, to the address book too. Both files
// lie in the same folder, so one lock covers both edits.
void AddListMember(const char* account, const std::string& name, const std::string& member,
                   const std::string& member_name) {
  std::string folder;
  if (!GetDistributionListFolder(account, true, &folder)) return;
  ListFolderLock lock(folder);
  if (!lock.Held()) return;
  std::string file = ListFileName(name);
  std::vector<std::string> lines;
  bool existed = ReadListFile(folder, file, &lines);
  // AddLineOnce has to stand first: with the operands swapped, a missing file would skip the call
  // and be written without the member.
  if (AddLineOnce(&lines, member, member_name) || !existed) WriteListFile(folder, file, lines);
  if (member_name.empty()) return;
  std::vector<std::string> book;
  // From here on existed speaks of the address book and no longer of the list.
  existed = ReadListFile(folder, kAddressBookFile, &book);
  if (AddLineOnce(&book, member, member_name) || !existed) WriteListFile(folder, kAddressBookFile, book);
}

// Removing the last member deletes the file, so the list itself disappears and the handler then
// shows the index page. A list made by CreateList, in contrast, exists while empty.
void DeleteListMember(const char* account, const std::string& name, const std::string& member) {
  std::string folder;
  if (!GetDistributionListFolder(account, false, &folder)) return;
  ListFolderLock lock(folder);
  if (!lock.Held()) return;
  std::string file = ListFileName(name);
  std::vector<std::string> lines;
  if (!ReadListFile(folder, file, &lines) || !RemoveLine(&lines, member)) return;
  if (lines.empty()) {
    DeleteListFile(folder, file);
  } else {
    WriteListFile(folder, file, lines);
  }
}

void CreateList(const char* account, const std::string& name) {
  std::string folder;
  if (!GetDistributionListFolder(account, true, &folder)) return;
  ListFolderLock lock(folder);
  if (!lock.Held()) return;
  std::string file = ListFileName(name);
  std::vector<std::string> lines;
  // Only a list that could not be read is written, so adding a name that exists keeps its members.
  if (!ReadListFile(folder, file, &lines)) WriteListFile(folder, file, lines);
}

void DeleteList(const char* account, const std::string& name) {
  std::string folder;
  if (!GetDistributionListFolder(account, false, &folder)) return;
  // The lock matters for a deletion too: an edit that had already read the list would otherwise
  // write it back afterwards.
  ListFolderLock lock(folder);
  if (lock.Held()) DeleteListFile(folder, ListFileName(name));
}

// Each record's member replaces its earlier entry, which moves to the end;
// with replace the address book is emptied first.
void ImportIntoBook(const char* account, const std::string& data, bool replace) {
  std::string folder;
  if (!GetDistributionListFolder(account, true, &folder)) return;
  std::vector<ImportRecord> records = ParseImportRecords(data);
  ListFolderLock lock(folder);
  if (!lock.Held()) return;
  std::vector<std::string> old_lines;
  // With replace the old lines are never read, so the result consists of the imported entries
  // alone.
  if (!replace) ReadListFile(folder, kAddressBookFile, &old_lines);
  // Lines by position; a removed line leaves a dead slot. Each member's live
  // lines in file order: a record replaces the first of them.
  std::vector<std::string> slots;
  std::vector<bool> live;
  std::unordered_map<std::string, std::deque<size_t>> lines_of;
  auto add = [&](std::string line) {
    // The size is taken before the line is appended, which makes it the position the line is about
    // to get.
    lines_of[LowerWord(line)].push_back(slots.size());
    slots.push_back(std::move(line));
    live.push_back(true);
  };
  for (std::string& line : old_lines) add(std::move(line));
  for (const ImportRecord& record : records) {
    if (record.Member.empty()) continue;
    auto found = lines_of.find(LowerWord(record.Member));
    if (found != lines_of.end() && !found->second.empty()) {
      // Marking the slot dead keeps the positions stored for other members valid and avoids moving
      // all later lines for each record. With "100 - Ann" and "200 - Bob" in the book, the record
      // "100,Eve" kills slot 0 and fills slot 2, so the file becomes "200 - Bob", "100 - Eve".
      live[found->second.front()] = false;
      found->second.pop_front();
    }
    add(MemberLine(record.Member, record.Name));
  }
  std::vector<std::string> lines;
  // Live slots are collected in order: old lines that were not replaced first, then the imported
  // ones.
  for (size_t i = 0; i < slots.size(); ++i) {
    if (live[i]) lines.push_back(std::move(slots[i]));
  }
  DebugLogFormat(kBookTag, "Import: %zu records, %zu entries", records.size(), lines.size());
  WriteListFile(folder, kAddressBookFile, lines);
}

// Unlike a list, the address book takes the new name: the member's first old line is removed and
// the new one goes to the end. A missing file reads as no lines and is created by the write.
void AddBookMember(const char* account, const std::string& member, const std::string& member_name) {
  std::string folder;
  if (!GetDistributionListFolder(account, true, &folder)) return;
  ListFolderLock lock(folder);
  if (!lock.Held()) return;
  std::vector<std::string> lines;
  ReadListFile(folder, kAddressBookFile, &lines);
  RemoveLine(&lines, member);
  lines.push_back(MemberLine(member, member_name));
  WriteListFile(folder, kAddressBookFile, lines);
}

// Items separated by ",": "#name [DList]" deletes that list, any other item
// the address book's line of its first word.
void DeleteBookItems(const char* account, const std::string& items) {
  std::string folder;
  if (!GetDistributionListFolder(account, false, &folder)) return;
  ListFolderLock lock(folder);
  if (!lock.Held()) return;
  std::vector<std::string> lines;
  // Lists can be deleted even when there is no address book, so a failed read is only remembered
  // here.
  bool book = ReadListFile(folder, kAddressBookFile, &lines);
  bool changed = false;
  size_t pos = 0;
  // For "#Staff [DList],100 - Ann" the first pass deletes the list "Staff" and the second removes
  // the line of member "100". The last pass sets pos past the end of the text, which stops the
  // loop; an empty item after a closing comma does nothing.
  while (pos <= items.size()) {
    size_t end = items.find(',', pos);
    if (end == std::string::npos) end = items.size();
    std::string raw(items, pos, end - pos);
    std::string item_text(SkipBlanks(raw.c_str()));
    pos = end + 1;
    // This is the form in which SendBookPage shows lists among the address book entries, so a
    // selected entry comes back unchanged.
    if (!item_text.empty() && item_text[0] == '#' && item_text.find("[DList]") != std::string::npos) {
      std::string name = CutAtWhite(std::string_view(item_text).substr(1));
      // The name comes straight from the request and passes the same check as in the list handler
      // before it is used as a file name.
      if (IsDistributionListName(name.c_str())) DeleteListFile(folder, ListFileName(name));
      continue;
    }
    std::string member = CutAtWhite(item_text);
    // Lines are removed in memory only; the file is written once after the last item.
    if (book && !member.empty() && RemoveLine(&lines, member)) changed = true;
  }
  if (!book) return;
  // An address book without lines is deleted as a list would be; the page sent next creates an
  // empty one again.
  if (lines.empty()) {
    DeleteListFile(folder, kAddressBookFile);
  } else if (changed) {
    WriteListFile(folder, kAddressBookFile, lines);
  }
}

bool SendBookPage(HttpResponse* reply, const char* account) {
  std::string folder;
  if (GetDistributionListFolder(account, true, &folder)) {
    // The check and the creation happen under one lock, so an empty file cannot overwrite an entry
    // that another request adds in between. The lock is released at the end of this block, before
    // the page is sent, so a slow client does not hold up edits.
    ListFolderLock lock(folder);
    std::vector<std::string> lines;
    if (lock.Held() && !ReadListFile(folder, kAddressBookFile, &lines)) WriteListFile(folder, kAddressBookFile, lines);
  }
  std::vector<std::string> entries;
  // The lists come first, as "#name [DList]", and the sorted address book lines follow; the two
  // groups are not sorted together.
  for (const std::string& name : ListsOf(account)) entries.push_back("#" + name + " [DList]");
  std::vector<std::string> book = SortedBookLines(account);
  entries.insert(entries.end(), book.begin(), book.end());
  PageValues values;
  values.BookMembers = &entries;
  return SendPage(reply, kBookPage, values);
}

}  // namespace

// Decides in this order: import, plain text listing, edit of the named list, index page. A name
// that is not valid causes no edit and ends at the index page, or at an error line for the action
// "List".
void HandleDistributionListRequest(WebRequest* request, const char* account) {
  HttpResponse* reply = request->Reply;
  const std::string name = ListNameParam(request);
  const bool valid = IsDistributionListName(name.c_str()) != 0;
  if (!name.empty() && !valid) DebugLogFormat(kListTag, "Not a list name: %s", name.c_str());
  const std::string action = Param(request, "DListAction", kParamMax);
  // Only the first word is kept because a line is known by its first word; a value that starts
  // with a blank becomes empty and leads to no edit.
  const std::string member = CutAtWhite(Param(request, "DListMember", kParamMax));
  std::string member_action = Param(request, "DListMemberAction", kParamMax);
  const std::string member_name = CutAtControl(Param(request, "DListMemberName", kParamMax));

  if (!name.empty() && Is(action, "Import")) {
    // An import request never adds or deletes a single member as well, even if it carries those
    // parameters.
    member_action.clear();
    std::string data = LongParam(request, "DListImportData");
    // Without data the request asks for the import form. With data the import runs and control
    // goes on to the members page, which shows the result.
    if (data.empty()) {
      PageValues values;
      values.ListName = name;
      if (valid && SendPage(reply, kImportPage, values)) return;
    } else if (valid) {
      bool replace = ParseYesNo(Param(request, "DListImportReplace", kParamMax).c_str()) != 0;
      ImportIntoList(account, name, data, replace);
    }
  }

  if (Is(action, "List")) {
    // Without a name the answer is the bare list names, with no "OK" line before them.
    if (name.empty()) {
      SendHead(reply, "Content-type: text/plain");
      for (const std::string& list : ListsOf(account)) SendLine(reply, list.c_str());
      return;
    }
    std::string folder;
    std::vector<std::string> lines;
    if (valid && GetDistributionListFolder(account, false, &folder) &&
        ReadListFile(folder, ListFileName(name), &lines)) {
      SendPlainLines(reply, "OK : " + name, lines);
    } else {
      SendPlainLines(reply, "ERROR : " + name + " not found", {});
    }
    return;
  }

  if (!name.empty() && valid) {
    // After a deletion there are no members to show, so control goes on to the index page.
    if (Is(action, "Delete")) {
      DeleteList(account, name);
    } else {
      // The list action comes before the member action, so a request with both only creates the
      // list.
      if (Is(action, "Add")) {
        CreateList(account, name);
      } else if (Is(member_action, "Add") && !member.empty()) {
        AddListMember(account, name, member, member_name);
      } else if (Is(member_action, "Delete") && !member.empty()) {
        DeleteListMember(account, name, member);
      }
      std::string folder;
      std::vector<std::string> lines;
      // Fails when the list does not exist, for instance after its last member was removed; the
      // index page is sent then.
      if (GetDistributionListFolder(account, false, &folder) && ReadListFile(folder, ListFileName(name), &lines)) {
        std::vector<std::string> book = SortedBookLines(account);
        PageValues values;
        values.ListName = name;
        values.ListMembers = &lines;
        values.BookMembers = &book;
        if (SendPage(reply, kMembersPage, values)) return;
      }
    }
  }

  if (SendIndexPage(reply, account)) return;
  // Reached only when the index template cannot be opened either, so nothing has been sent yet.
  SendNotFound(reply);
}

// Works like the list handler: import first, then the plain text listing, then a single edit. All
// other paths end at the address book page, or at 404 when its template does not open.
void HandleAddressBookRequest(WebRequest* request, const char* account) {
  HttpResponse* reply = request->Reply;
  // Read at the length of the whole request, because a deletion may name many entries in this one
  // parameter.
  const std::string member = LongParam(request, "AddrBookMember");
  const std::string member_name = CutAtControl(Param(request, "AddrBookMemberName", kParamMax));
  std::string member_action = Param(request, "AddrBookMemberAction", kParamMax);
  const std::string action = Param(request, "AddrBookAction", kParamMax);

  if (Is(action, "Import")) {
    member_action.clear();
    std::string data = LongParam(request, "AddrBookImportData");
    if (data.empty()) {
      // If the import form cannot be opened, control goes on and the address book page is sent
      // instead.
      if (SendPage(reply, kBookImportPage, PageValues{})) return;
    } else {
      bool replace = ParseYesNo(Param(request, "AddrBookImportReplace", kParamMax).c_str()) != 0;
      ImportIntoBook(account, data, replace);
    }
  }

  if (Is(member_action, "List")) {
    std::string folder;
    std::vector<std::string> lines;
    // The plain listing gives the file's lines in their stored order, without the sorting and the
    // list entries of the HTML page.
    if (GetDistributionListFolder(account, false, &folder) && ReadListFile(folder, kAddressBookFile, &lines)) {
      SendPlainLines(reply, std::string("OK : ") + kAddressBookFile, lines);
    } else {
      SendPlainLines(reply, std::string("ERROR : ") + kAddressBookFile + " not found", {});
    }
    return;
  }

  if (!member.empty()) {
    if (Is(member_action, "Add")) {
      // Adding takes one member, the first word, and does nothing if the value starts with a
      // blank. Deleting below gets the uncut value, since its items are separated by commas and
      // may hold blanks.
      std::string cut = CutAtWhite(member);
      if (!cut.empty()) AddBookMember(account, cut, member_name);
    } else if (Is(member_action, "Delete")) {
      DeleteBookItems(account, member);
    }
  }

  if (SendBookPage(reply, account)) return;
  SendNotFound(reply);
}
