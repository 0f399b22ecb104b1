// The link kinds by the prefix of the link's name ("SMPP - host:port"). A
// kind is one file with its branch and one registration: its prefix and the
// function that makes its branch. A name that no prefix
// matches is a GSM modem. Prefixes match without regard to case; the
// longest matching prefix wins.
#pragma once

#include <memory>
#include <string>

#include "gateway/links/linksender.h"

using LinkBranchFactory = std::unique_ptr<LinkBranch> (*)();

struct LinkKindEntry {
  std::string Prefix;  // names the kind
  LinkBranchFactory Make;
};

// Adds the kind of a prefix, or replaces its factory. Kinds built into the
// gateway are registered on first use of the registry.
void RegisterLinkKind(const char* prefix, LinkBranchFactory make);
// The entry whose prefix the name starts with, null for a modem.
const LinkKindEntry* FindLinkKind(const char* link_name);
