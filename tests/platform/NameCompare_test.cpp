// Names of profile sections and keys and of registry keys and values: ASCII
// letters fold, everything else compares as it is.
#include "platform/common/NameCompare.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

struct NameRow {
    std::u16string a;
    std::u16string b;
    bool same;
};

TEST(NameCompare, AsciiLettersFoldAndNothingElseDoes) {
    const NameRow rows[] = {
        {u"Debug", u"DEBUG", true},                  // a section
        {u"Software\\Run", u"software\\run", true},  // a key path
        {u"", u"", true},                            // nothing is itself
        {u"Log", u"Logs", false},                    // a prefix is not the name
        {u"Logs", u"Log", false},                    // nor the other way round
        {u"@", u"`", false},                         // the neighbours of 'A' and 'a'
        {u"[", u"{", false},                         // the neighbours of 'Z' and 'z'
        {u"\u00c4", u"\u00e4", false},               // beyond ASCII nothing folds
        {u"x_y", u"X_Y", true},                      // only the letters fold
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(platform::SameNameIgnoringCase(rows[i].a, rows[i].b), rows[i].same) << "row " << i;
    }
}

}  // namespace
