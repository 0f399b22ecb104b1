// The one check of the names that become folders of the user stores: an
// MMSC phone number or alias, or an account name, reaches a path only when
// it passes.
#pragma once

// Not empty, without "/", "\", "..", ":" or control characters.
int IsAcceptableUserKey(const char* key);
