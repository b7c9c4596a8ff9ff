#pragma once
// Localised window texts: the client language chosen once at start-up and the
// text table of that language, read from the skin archive.

#include <string>
#include <string_view>

class ProtoValue;

// Sets AppSettings' language ("TW" when the user's UI language is Chinese
// (Taiwan), otherwise "EN"), loads the skin archive into the window toolkit
// and fills the text table from "vk_string_<language>.json". A missing
// archive or table file leaves the table empty.
void ChooseLanguageAndLoadTexts();

// The text of a key; empty for a missing key, a member that is not a string,
// or an empty table.
std::u16string Text(std::u16string_view key);

// The process-wide table, created empty on first use.
ProtoValue& TextTable();
