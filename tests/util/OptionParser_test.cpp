/*
 * Feeds argument vectors to COptionParser and checks the entries, the error code and the message
 * it leaves behind. Most cases are rows of one table, compared through a compact text form of the
 * entries; separate tests cover a missing vector, null arguments, the length limit of a message
 * and lookup by option code. Each case parses with a new parser, so no entries or errors carry
 * over.
 */
#include "commonlib/util/OptionParser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "commonlib/util/Encoding.h"

namespace {

// Entries as text: each code, then each occurrence's values in braces, e.g. "h{} n{extra}".
std::string Describe(const COptionParser& parser) {
    std::string out;
    for (const auto& entry : parser.Entries()) {
        if (!out.empty()) {
            out += ' ';
        }
        // Code 0 collects an unrecognised option, whose own text is the first value: -x 1 2 reads
        // 0{-x,1,2}. It is printed as the digit, since a NUL character would be unreadable in an
        // expected string.
        out += entry.code == 0 ? '0' : static_cast<char>(entry.code);
        for (const auto& occurrence : entry.occurrences) {
            out += '{';
            for (size_t i = 0; i < occurrence.size(); ++i) {
                out += (i ? "," : "") + ToUtf8(occurrence[i]);
            }
            out += '}';
        }
    }
    return out;
}

// One row: the entries are in the form Describe gives, and the message is compared whole, so a
// change of wording breaks the row.
struct ParseCase {
    std::vector<std::u16string> args;  // argument 0 included
    std::string entries;
    int32_t errorCode;
    std::u16string message;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of ParseCase.
void PrintTo(const ParseCase& c, std::ostream* os) {
    for (const auto& a : c.args) {
        *os << '"' << ToUtf8(a) << "\" ";
    }
}

class OptionParserTable : public testing::TestWithParam<ParseCase> {};

TEST_P(OptionParserTable, RecordsOptionsAndFirstError) {
    const ParseCase& c = GetParam();
    // Borrows the strings of the parameter, which outlive the parse. No null pointer ends the
    // list, so argc alone bounds it.
    std::vector<const char16_t*> argv;
    for (const auto& a : c.args) {
        argv.push_back(a.c_str());
    }
    COptionParser parser;
    parser.Parse(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(Describe(parser), c.entries);
    EXPECT_EQ(parser.errorCode, c.errorCode);
    EXPECT_EQ(parser.errorMessage, c.message);
}

const char16_t* kExe = u"C:\\vk\\installer.exe";

// An id takes one value, so in -i 1 2 the 2 goes to "none". An error ends the parse: after -x 1 2
// the -h is not recorded. Blank arguments are skipped as values of --path but kept for an
// unrecognised option.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionParserTable,
    testing::Values(
        ParseCase{{kExe}, "", 0, u""}, ParseCase{{kExe, u"-i", u"42"}, "i{42}", 0, u""},
        ParseCase{{kExe, u"-i"}, "", 1, u"--id requires at least 1 and at most 1 args, yours: 0"},
        ParseCase{{kExe, u"-h", u"-i"}, "h{}", 1, u"--id requires at least 1 and at most 1 args, yours: 0"},
        ParseCase{{kExe, u"-h", u"extra"}, "h{} n{extra}", 0, u""},
        ParseCase{{kExe, u"--path", u"C:\\Games"}, "p{C:\\Games}", 0, u""},
        ParseCase{{kExe, u"--PATH", u"C:\\Games"}, "0{--PATH,C:\\Games}", 2, u"unrecognized option --PATH"},
        ParseCase{{kExe, u"-x", u"1", u"2", u"-h"}, "0{-x,1,2}", 2, u"unrecognized option -x"},
        ParseCase{{kExe, u"-h", u"-x", u"  "}, "h{} 0{-x,  }", 2, u"unrecognized option -x"},
        ParseCase{{kExe, u"a", u"b"}, "n{a}{b}", 0, u""},
        ParseCase{{kExe, u"-p", u"   ", u"D:\\x y"}, "p{D:\\x y}", 0, u""},
        ParseCase{{kExe, u"-p", u"   "}, "", 1, u"--path requires at least 1 and at most 1 args, yours: 0"},
        ParseCase{{kExe, u"-id", u"7", u"-r", u"0", u"-z"}, "i{7} r{0} z{}", 0, u""},
        ParseCase{{kExe, u"--hide", u"--vk", u"--run", u" 5 "}, "h{} z{} r{ 5 }", 0, u""},
        // "/..." and a lone "-" or "--" are rows of "none"; they take the next plain argument.
        ParseCase{{kExe, u"/S", u"x", u"y"}, "n{x}{y}", 0, u""},
        ParseCase{{kExe, u"-", u"--", u"-h"}, "n{}{} h{}", 0, u""},
        // Argument 0 that already is an option is parsed too.
        ParseCase{{u"-h", u"-i", u"3"}, "h{} i{3}", 0, u""},
        ParseCase{{kExe, u"-i", u"1", u"-i", u"2"}, "i{1}{2}", 0, u""},
        ParseCase{{kExe, u"-i", u"1", u"2"}, "i{1} n{2}", 0, u""}),
    [](const testing::TestParamInfo<ParseCase>& param) { return "Case" + std::to_string(param.index); });

TEST(OptionParser, NoArgumentVector) {
    for (int argc : {0, 1}) {
        COptionParser parser;
        parser.Parse(argc, nullptr);
        EXPECT_EQ(parser.errorCode, OPTION_ERROR_NO_ARGS);
        EXPECT_EQ(parser.errorMessage, u"no args were found");
        EXPECT_TRUE(parser.Entries().empty());
    }
}

// The prefix takes 20 characters, which leaves 107 of the 302 in the option: the two dashes and
// 105 times q.
TEST(OptionParser, LongUnrecognisedOptionMessageIsCut) {
    std::u16string longArg = u"--" + std::u16string(300, u'q');
    const char16_t* argv[] = {kExe, longArg.c_str()};
    COptionParser parser;
    parser.Parse(2, argv);
    ASSERT_EQ(parser.errorCode, OPTION_ERROR_UNRECOGNIZED);
    EXPECT_EQ(parser.errorMessage.size(), 127u);
    EXPECT_EQ(parser.errorMessage, (u"unrecognized option " + longArg).substr(0, 127));
}

// Has asks for presence, GetFirstValue for a value. A failed lookup leaves the output as it was,
// and of the two ids the earlier one, 42, is returned.
TEST(OptionParser, HasAndFirstValue) {
    const char16_t* argv[] = {kExe, u"-h", u"-i", u"42", u"-i", u"43", u"plain"};
    COptionParser parser;
    parser.Parse(7, argv);
    std::u16string value = u"untouched";
    EXPECT_TRUE(parser.Has(OPT_HIDE));
    EXPECT_FALSE(parser.GetFirstValue(OPT_HIDE, value));  // present, but without a value
    EXPECT_EQ(value, u"untouched");
    EXPECT_TRUE(parser.GetFirstValue(OPT_ID, value));
    EXPECT_EQ(value, u"42");
    EXPECT_FALSE(parser.Has(OPT_PATH));
    EXPECT_FALSE(parser.GetFirstValue(OPT_PATH, value));
    EXPECT_TRUE(parser.GetFirstValue(OPT_NONE, value));
    EXPECT_EQ(value, u"plain");
}

// The null is passed over like a blank argument, so x still becomes the value of -p.
TEST(OptionParser, NullArgumentsReadAsEmpty) {
    const char16_t* argv[] = {kExe, u"-p", nullptr, u"x"};
    COptionParser parser;
    parser.Parse(4, argv);
    EXPECT_EQ(Describe(parser), "p{x}");
    EXPECT_EQ(parser.errorCode, 0);
}

}  // namespace
