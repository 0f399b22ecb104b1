// A stored MMS adapted to what a handset's profile says it can show before
// the handset retrieves it: images too large scaled down, images made
// monochrome for a device without colour, image, audio and calendar types
// the device does not accept converted or relabelled to ones it accepts,
// parts that cannot be made acceptable dropped (their SMIL elements
// removed), long part names shortened to "att<n><ext>", and a message above
// the device's maximum size replaced by one short text. A changed message is
// compiled again by the MMS compiler program oxelpack of the program folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

// message_fd: the open message file, read from its position. When the
// message changed and compiled, *message_fd is closed and replaced by a
// descriptor of the adapted message (read and write, at its start, its file
// already deleted so it goes when closed); otherwise the caller's file is
// back at its start. profile_fd: the open profile file, or -1 for none.
void ConvertMMSFileForUAProf(int* message_fd, int profile_fd);

// The SMIL document's "src" attributes rewritten by the update list (old
// name, new name; an empty new name removes the element holding the
// attribute). Returns true when the text changed.
bool UpdateSmilReferences(std::string* smil, const std::vector<std::pair<std::string, std::string>>& updates);

// A single content file a handset downloads, adapted like a message's part
// but never dropped: the accept list is the request's Accept types (request:
// the received request, its header block read), then the profile's
// "CcppAccept" and "DownloadableSoftwareSupport" lists. Nothing is done when
// the list is empty. A converted content replaces *content_fd (closed) by a
// descriptor of the converted file (deleted when closed) and
// *content_type by its type; a relabelled one changes only *content_type.
// Each call works in a folder of its own, so two downloads of one content
// at once do not meet.
void ConvertWAPContentFileForUAProf(const char* request, size_t request_length, std::string* content_type,
                                    const std::string& content_path, int* content_fd, int profile_fd);
