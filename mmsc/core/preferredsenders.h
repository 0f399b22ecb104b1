// The preferred senders: for every outbound VASP route whose VASP.INI names
// a [VASP] SenderAddress, the text "<address>,<route>". A message from such
// an address may only leave through that route. Built once at start, before
// the threads, and read without a lock afterwards.
#pragma once

#include <string>
#include <vector>

// Reads VASPOUT/*/VASP.INI under the VASP configuration folder (folders whose
// names start with "." skipped); the address is cut at "/TYPE=" and skipped
// when that leaves it empty. Each entry also goes to the debug log as
// "preferred sender = <entry>".
std::vector<std::string> ReadPreferredSenders(const std::string& vasp_config_dir);

// The list of this run: set by main at start, emptied at shutdown.
void SetPreferredSenders(std::vector<std::string> list);
const std::vector<std::string>& PreferredSenders();
