// The operators of the subscriber pages' phone settings (the sections of
// MMSCUSER/Operators.ini) and the over-the-air settings request a logged-in
// subscriber sends through the gateway. Free of files, settings and stores,
// so that they can be tried on any input.
//
// A section applies to a phone number when the part of its name before the
// first "-", trailing blanks removed, is not empty and begins the number
// (without regard to case). Each key of a section is offered to the
// over-the-air form: a value beginning "@@" is a visible field labelled by
// the text up to the next "@@", any other value a hidden field.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct OperatorSection {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Keys;  // in file order
  // The first value of key (any case), or def.
  std::string Value(std::string_view key, std::string_view def = "") const;
};

bool OperatorSectionApplies(std::string_view section_name, std::string_view phone_number);
// The sections that apply to the number, in file order.
std::vector<OperatorSection> OperatorSectionsFor(const std::vector<OperatorSection>& all,
                                                 std::string_view phone_number);

// A visible field's label: the text between the leading "@@" and the next
// one (the rest when there is none); empty for a hidden value.
bool IsVisibleOtaValue(std::string_view value);
std::string OtaLabel(std::string_view value);

// The longest query sent to the gateway.
inline constexpr size_t kOtaQueryMax = 4096;

// The query sent to the gateway for an over-the-air request of the user
// with phone number own_number (the text after "?" of the request target,
// up to the first blank or control character). The request is taken only
// when it has exactly one PhoneNumber parameter and that names own_number
// once decoded, and an applying section is chosen: the one whose hidden
// values the request repeats most (the first on a tie). The query is then
// rebuilt from nothing: "PhoneNumber=" and own_number, then each key of the
// section, a hidden one with its value from the section and a visible one
// with the request's value of that name (left out when the request has
// none); every value percent-encoded. Anything else the request held
// (Phone, Sender, UDH, any other parameter) is dropped. Returns false with
// why (a sentence for the page) when the request is not taken.
bool RebuildOtaQuery(std::string_view query, std::string_view own_number, const std::vector<OperatorSection>& applying,
                     std::string* out, std::string* why);

// Every byte but letters, digits and "-._~" as "%" and two upper-case hex
// digits.
std::string PercentEncode(std::string_view text);
