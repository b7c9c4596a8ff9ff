// The platform pieces start-up relies on: the single-instance mutex and the UI language.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/Errors.h"
#include "platform/Locale.h"
#include "platform/Mutex.h"
#include "tests/support/TestPrefix.h"

namespace {

// A taken name does not make CreateMutex fail: it still returns a non-zero handle, and only
// GetLastError tells a new mutex from an existing one. The steps follow one name while it is
// taken, shared and freed.
TEST(SingleInstanceMutex, SecondHandleSeesTheFirstUntilItCloses) {
    TestPrefix prefix;
    const std::u16string name = u"xqvk_install_20170309";
    platform::MutexHandle first = platform::CreateMutex(name);
    ASSERT_NE(first, 0);
    EXPECT_EQ(platform::GetLastError(), 0u);

    platform::MutexHandle second = platform::CreateMutex(name);
    ASSERT_NE(second, 0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    // Another name (the international build's) is independent.
    platform::MutexHandle intl = platform::CreateMutex(name + u"_intl");
    // The create before this one left ERROR_ALREADY_EXISTS, so zero here also shows that creating
    // a new mutex resets the last error.
    EXPECT_EQ(platform::GetLastError(), 0u);
    EXPECT_TRUE(platform::CloseMutex(second));
    // Closing the handle that found the name taken does not free it.
    platform::MutexHandle again = platform::CreateMutex(name);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(platform::CloseMutex(again));

    // By now second and again are closed, so first is the last open handle to this name; once it
    // goes, the next create must find the name free.
    EXPECT_TRUE(platform::CloseMutex(first));
    platform::MutexHandle third = platform::CreateMutex(name);
    EXPECT_EQ(platform::GetLastError(), 0u);
    EXPECT_TRUE(platform::CloseMutex(third));
    EXPECT_TRUE(platform::CloseMutex(intl));
    EXPECT_FALSE(platform::CloseMutex(third));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
}

TEST(SingleInstanceMutex, NamesThatDifferOnlyInPunctuationStayApart) {
    TestPrefix prefix;
    // Backslash, underscore and slash must not be folded into one character, or c would already
    // find its name taken. Only d repeats a name exactly, that of a.
    platform::MutexHandle a = platform::CreateMutex(u"Global\\vk");
    platform::MutexHandle b = platform::CreateMutex(u"Global_vk");
    platform::MutexHandle c = platform::CreateMutex(u"Global/vk");
    EXPECT_EQ(platform::GetLastError(), 0u);
    platform::MutexHandle d = platform::CreateMutex(u"Global\\vk");
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
    platform::MutexHandle unnamed1 = platform::CreateMutex(u"");
    platform::MutexHandle unnamed2 = platform::CreateMutex(u"");
    EXPECT_EQ(platform::GetLastError(), 0u);
    for (auto h : {a, b, c, d, unnamed1, unnamed2}) {
        EXPECT_TRUE(platform::CloseMutex(h));
    }
}

// Remembers one environment variable and puts it back when the scope ends, so a test can overwrite
// it without affecting later tests in the same process.
class ScopedEnv {
public:
    explicit ScopedEnv(const char* name) : m_name(name) {
        // The value is copied because a later setenv may invalidate the pointer getenv returns. An
        // absent variable leaves m_old without a value, and the destructor then removes the
        // variable instead of setting it to an empty text.
        if (const char* v = ::getenv(name)) {
            m_old = v;
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    void Set(const char* value) {
        if (value != nullptr) {
            ::setenv(m_name, value, 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the test passes string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(UiLanguage, FromTheLocaleEnvironment) {
    ScopedEnv all("LC_ALL"), messages("LC_MESSAGES"), lang("LANG"), language("LANGUAGE");
    // A null stands for an unset variable, and expect is a Windows language identifier. The rows
    // also fix the precedence: LC_ALL with zh_TW beats en_US in both LC_MESSAGES and LANG and
    // gives 0x0404. An unknown locale such as xx_YY gives 0x0409, the same as no locale at all.
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
        uint16_t expect;
    } cases[] = {
        {nullptr, nullptr, "zh_TW.UTF-8", nullptr, 0x0404},
        {nullptr, nullptr, "zh_CN.UTF-8", nullptr, 0x0804},
        {nullptr, nullptr, "zh_HK.UTF-8", nullptr, 0x0C04},
        {nullptr, nullptr, "en_GB.UTF-8", nullptr, 0x0809},
        {nullptr, nullptr, "ja_JP.UTF-8", nullptr, 0x0411},
        {nullptr, nullptr, "de_AT.UTF-8@euro", nullptr, 0x0407},
        {nullptr, nullptr, "xx_YY", nullptr, 0x0409},
        {nullptr, nullptr, nullptr, nullptr, 0x0409},
        {nullptr, nullptr, "C.UTF-8", "zh_TW", 0x0409},  // LANGUAGE is ignored in the C locale
        {nullptr, nullptr, "en_US.UTF-8", "zh_TW:en", 0x0404},
        {"zh_TW.UTF-8", "en_US.UTF-8", "en_US.UTF-8", nullptr, 0x0404},
        {nullptr, "zh_TW.UTF-8", "en_US.UTF-8", nullptr, 0x0404},
        {"POSIX", "zh_TW.UTF-8", nullptr, nullptr, 0x0409},
        {"", "", "zh_TW.Big5", "", 0x0404},  // empty variables count as unset
    };
    // Each row writes or removes all four variables, so nothing carries over from the row before
    // or from the machine's own locale.
    for (const auto& c : cases) {
        all.Set(c.lcAll);
        messages.Set(c.lcMessages);
        lang.Set(c.lang);
        language.Set(c.language);
        EXPECT_EQ(platform::GetUserDefaultUILanguage(), c.expect)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-") << " " << (c.language ? c.language : "-");
    }
}

}  // namespace
