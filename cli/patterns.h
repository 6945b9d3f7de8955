// Selecting entries as unzip does, in the command line itself: the patterns
// are matched against each entry's whole name, and the entries chosen are
// handed to the library by index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vxarchive.h"

namespace cli {

// unzip's wildcards: '*' any run of characters (UTF-8 sequences whole, any
// other byte on its own), '/' included; '?' one character; "[...]" one of a set, with ranges ("a-z") and '!' or '^' in
// front for the complement.  Case counts unless ignoreCase (ASCII letters).
bool PatternMatches(std::string_view pattern, std::string_view name, bool ignoreCase);

// One entry of the open archive, as the commands need it.
struct EntryInfo {
    std::string name;  // whole, UTF-8, as stored ('/' separators)
    uint64_t size = 0;
    bool directory = false;
};

// The entries of the archive in their order; the status of the listing.
uint16_t ReadEntries(VxArchive* archive, std::vector<EntryInfo>* entries);

// The indexes of the entries that any pattern selects (all without
// patterns), in archive order; the patterns that select nothing go to
// *unmatched.
std::vector<size_t> SelectEntries(const std::vector<EntryInfo>& entries, const std::vector<std::string>& patterns,
                                  bool ignoreCase, std::vector<std::string>* unmatched);

// The indexes in `selected` that no exclusion pattern selects.
std::vector<size_t> ExcludeEntries(const std::vector<EntryInfo>& entries, const std::vector<size_t>& selected,
                                   const std::vector<std::string>& excludes, bool ignoreCase);

}  // namespace cli
