/*
 * Exercises a variant value that can be null, integer, real, string, bytes, array or object,
 * together with the iterator that walks it. Values are built through constructors, operator[] and
 * append, then read back through the typed accessors and compared. Calls that must fail run inside
 * Raised, which turns the thrown exception into a return value, so its code and message can be
 * checked beside the state the value was left in. The codes tell the failures apart: 1 for an
 * index, 2 for a key on the wrong type, 3 for a typed accessor, 4 for an iterator key.
 */
#include "commonlib/core/ProtoValue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Runs the action and returns the exception it raised (code 0 when none).
ProtoValueException Raised(const std::function<void()>& action) {
    // An exception of an unrelated type is not caught here; it leaves the helper and is reported
    // by the test framework as a failure of the test.
    try {
        action();
    } catch (const ProtoValueException& e) {
        return e;
    }
    // Code 0 means the action finished normally, so a test that expects 1 to 4 also fails when the
    // call wrongly succeeds.
    return ProtoValueException(0, u"", 0);
}

// Lists the keys in the order the iterator yields them. Pass an object or a null: key() raises
// code 4 on an array element or a scalar, while a null is at its end at once and gives an empty
// list.
std::vector<std::u16string> KeysInOrder(const ProtoValue& object) {
    std::vector<std::u16string> keys;
    for (ProtoIteratorBase it(object); !it.atEnd(); it.next()) {
        keys.push_back(it.key());
    }
    return keys;
}

TEST(ProtoValue, ConstructionGivesTypeAndPayload) {
    // The explicit length keeps both bytes. Built from the literal alone, the string would stop at
    // the leading zero byte and be empty.
    const std::string bytes("\x00\xff", 2);
    const char16_t text[] = u"abc";
    struct Case {
        const char* name;
        ProtoValue value;
        ProtoValue::Type type;
    };
    const Case cases[] = {
        {"default", ProtoValue(), ProtoValue::Null},
        {"int64", ProtoValue(int64_t{-5}), ProtoValue::Integer},
        {"int", ProtoValue(7), ProtoValue::Integer},
        {"bool", ProtoValue(true), ProtoValue::Integer},
        {"double", ProtoValue(2.5), ProtoValue::Real},
        {"u16string", ProtoValue(std::u16string(u"x")), ProtoValue::String},
        {"char16 pointer", ProtoValue(text), ProtoValue::String},
        {"char16 pointer and count", ProtoValue(text, 2), ProtoValue::String},
        {"byte string", ProtoValue(bytes), ProtoValue::Bytes},
        {"byte pointer and length", ProtoValue(bytes.data(), 1), ProtoValue::Bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.type(), c.type);
    }
    EXPECT_EQ(ProtoValue(7).integer(), 7);
    // A bool has no type of its own: it is stored as Integer, so true reads back as 1.
    EXPECT_EQ(ProtoValue(true).integer(), 1);
    EXPECT_EQ(ProtoValue(2.5).real(), 2.5);
    EXPECT_EQ(ProtoValue(text, 2).string(), u"ab");
    EXPECT_EQ(*ProtoValue(bytes).bytes(), bytes);
    // Length 1 takes just the zero byte. The expected string is built by count because a literal
    // "\0" would compare as empty.
    EXPECT_EQ(*ProtoValue(bytes.data(), 1).bytes(), std::string(1, '\0'));
    // bytes() answers a wrong type with a null pointer, where integer(), real() and string() raise
    // an exception.
    EXPECT_EQ(ProtoValue(7).bytes(), nullptr);
}

TEST(ProtoValue, TagConstructionGivesEmptyValues) {
    // Steps through the enumerators as plain integers, which works only while they are
    // consecutive, with Null first and Object last.
    for (int tag = ProtoValue::Null; tag <= ProtoValue::Object; ++tag) {
        SCOPED_TRACE(tag);
        ProtoValue value(static_cast<ProtoValue::Type>(tag));
        EXPECT_EQ(value.type(), tag);
        EXPECT_EQ(value.size(), 0u);
    }
    EXPECT_EQ(ProtoValue(ProtoValue::Integer).integer(), 0);
    EXPECT_EQ(ProtoValue(ProtoValue::Real).real(), 0.0);
    EXPECT_EQ(ProtoValue(ProtoValue::String).string(), u"");
    EXPECT_EQ(*ProtoValue(ProtoValue::Bytes).bytes(), "");
}

TEST(ProtoValue, IndexAccess) {
    ProtoValue value;
    // Indexing a Null turns it into an Array. Index 0 equals the size 0, so a slot is appended and
    // then receives the 5.
    value[0] = 5;
    ASSERT_EQ(value.type(), ProtoValue::Array);
    EXPECT_EQ(value.size(), 1u);
    value[1];  // index equal to the size appends a Null
    EXPECT_EQ(value.size(), 2u);
    EXPECT_TRUE(value[1].isNull());

    struct Case {
        const char* name;
        ProtoValue start;
        int index;
    };
    const Case failures[] = {
        {"past the end of an empty array", ProtoValue(ProtoValue::Array), 1},
        {"negative index", ProtoValue(ProtoValue::Array), -1},
        {"integer", ProtoValue(3), 0},
        {"string", ProtoValue(u"s"), 0},
        {"object", ProtoValue(ProtoValue::Object), 0},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        // The access runs on a copy, leaving c.start as the reference that shows a failed index
        // changed nothing.
        ProtoValue v = c.start;
        ProtoValueException e = Raised([&] { v[c.index]; });
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.message, u"ProtoValue operator[int] out of range");
        EXPECT_EQ(v, c.start);
    }

    // A failed index on Null still leaves the empty Array behind.
    ProtoValue null;
    EXPECT_EQ(Raised([&] { null[3]; }).code, 1);
    EXPECT_EQ(null.type(), ProtoValue::Array);
    EXPECT_EQ(null.size(), 0u);

    // A const value cannot grow. Its size is 2, so index 2, which would append on a mutable value,
    // raises code 1 here.
    const ProtoValue constant = value;
    EXPECT_EQ(constant[0].integer(), 5);
    EXPECT_EQ(Raised([&] { (void)constant[2]; }).code, 1);
}

TEST(ProtoValue, Append) {
    // Starts as a Null; the first append makes it an Array.
    ProtoValue list;
    list.append(1);
    list.append(u"two");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].integer(), 1);
    EXPECT_EQ(list[1].string(), u"two");

    for (ProtoValue target : {ProtoValue(ProtoValue::Object), ProtoValue(9), ProtoValue(std::string("b"))}) {
        ProtoValue before = target;
        ProtoValueException e = Raised([&] { target.append(1); });
        EXPECT_EQ(e.code, 1);
        // append reports its failure with the message of operator[int], not with one of its own.
        EXPECT_EQ(e.message, u"ProtoValue operator[int] out of range");
        EXPECT_EQ(target, before);
    }
    ProtoValue object;
    object[u"k"] = 1;
    EXPECT_EQ(Raised([&] { object.append(2); }).code, 1);  // indexes by the member count
    EXPECT_EQ(object.size(), 1u);
}

TEST(ProtoValue, AppendOwnElementWhileGrowing) {
    ProtoValue list;
    for (int i = 0; i < 64; ++i) {
        list.append(list.size() == 0 ? ProtoValue(u"first element, long enough to live on the heap")
                                     : list[0]);
    }
    ASSERT_EQ(list.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(list[i].string(), u"first element, long enough to live on the heap");
    }
    list.append(list);  // a copy of itself as it was
    EXPECT_EQ(list.size(), 65u);
    // The element holds 64 entries, not 65, because the list is copied before the new slot counts.
    EXPECT_EQ(list[64].size(), 64u);
}

TEST(ProtoValue, MemberAccess) {
    ProtoValue object;
    object[u"present"] = 1;
    ASSERT_EQ(object.type(), ProtoValue::Object);

    EXPECT_TRUE(object.get(u"absent").isNull());
    // Comparing addresses shows that a missing key is answered with the one shared null and that
    // no member is created, so the size stays 1.
    EXPECT_EQ(&object.get(u"absent"), &ProtoValue::SharedNull());
    EXPECT_FALSE(object.has(u"absent"));
    EXPECT_EQ(object.size(), 1u);

    // Unlike get(), the mutable operator[] inserts a Null under a missing key, taking the size
    // from 1 to 2.
    EXPECT_TRUE(object[u"absent"].isNull());
    EXPECT_TRUE(object.has(u"absent"));
    EXPECT_EQ(object.size(), 2u);
    EXPECT_EQ(object.get(u"present").integer(), 1);

    for (ProtoValue target :
         {ProtoValue(ProtoValue::Array), ProtoValue(1), ProtoValue(1.5), ProtoValue(u"s")}) {
        ProtoValue before = target;
        ProtoValueException e = Raised([&] { target[u"k"]; });
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.message, u"ProtoValue operator[string] wrong type");
        EXPECT_EQ(target, before);
        // has() and get() tolerate a value that is not an object: they answer false and null where
        // operator[] raises code 2.
        EXPECT_FALSE(target.has(u"k"));
        EXPECT_TRUE(target.get(u"k").isNull());
    }
}

TEST(ProtoValue, MembersOrderedByCodeUnits) {
    ProtoValue object;
    for (const char16_t* key : {u"b", u"B", u"a", u"ab", u"\xFF01", u"\xD83D\xDE00", u"", u"a\x0100"}) {
        object[key] = 1;
    }
    // Order goes by UTF-16 code unit, not by code point. The pair D83D DE00 encodes U+1F600, yet
    // sorts before U+FF01 because D83D is less than FF01. Likewise "ab" precedes "a" plus U+0100,
    // and the empty key comes first.
    const std::vector<std::u16string> expected = {
        u"", u"B", u"a", u"ab", u"a\x0100", u"b", u"\xD83D\xDE00", u"\xFF01"};
    EXPECT_EQ(KeysInOrder(object), expected);
    object[u"b"] = 2;  // keys stay unique
    EXPECT_EQ(object.size(), expected.size());
}

TEST(ProtoValue, TypedAccessors) {
    struct Case {
        const char* name;
        ProtoValue value;
        std::function<void(const ProtoValue&)> read;
        const char16_t* message;
    };
    const Case cases[] = {
        {"integer of string", ProtoValue(u"1"), [](const ProtoValue& v) { (void)v.integer(); },
         u"ProtoValue::integer wrong type"},
        {"integer of real", ProtoValue(1.0), [](const ProtoValue& v) { (void)v.integer(); },
         u"ProtoValue::integer wrong type"},
        {"real of integer", ProtoValue(1), [](const ProtoValue& v) { (void)v.real(); },
         u"ProtoValue::real wrong type"},
        {"string of bytes", ProtoValue(std::string("x")), [](const ProtoValue& v) { (void)v.string(); },
         u"ProtoValue::string wrong type"},
        {"string of object", ProtoValue(ProtoValue::Object), [](const ProtoValue& v) { (void)v.c_str(); },
         u"ProtoValue::string wrong type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The object case reads through c_str() but expects the message of string(), so both
        // report a wrong type alike.
        ProtoValueException e = Raised([&] { c.read(c.value); });
        EXPECT_EQ(e.code, 3);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.sourceFile, u"core\\ProtoValue");
        EXPECT_GT(e.sourceLine, 0);
    }

    const ProtoValue null;
    // A Null may be read as a number or text: the accessors return references to shared zero and
    // empty objects instead of raising code 3.
    EXPECT_EQ(&null.integer(), &ProtoValue::SharedInteger());
    EXPECT_EQ(&null.real(), &ProtoValue::SharedReal());
    EXPECT_EQ(&null.string(), &ProtoValue::SharedString());
    EXPECT_EQ(null.integer(), 0);
    EXPECT_EQ(null.real(), 0.0);
    EXPECT_EQ(std::u16string(null.c_str()), u"");
    // Reading must not convert the value to the type that was asked for.
    EXPECT_TRUE(null.isNull());
}

TEST(ProtoValue, CopiesAreDeep) {
    ProtoValue source;
    source[u"list"].append(1);
    source[u"list"].append(u"x");
    source[u"name"] = u"n";

    ProtoValue copy = source;
    copy[u"list"][0] = 2;
    copy[u"list"].append(3);
    copy[u"name"] = u"changed";
    // The copy's list grew to three elements and had its first one replaced; the source still
    // holds 1 and "x".
    EXPECT_EQ(source[u"list"].size(), 2u);
    EXPECT_EQ(source[u"list"][0].integer(), 1);
    EXPECT_EQ(source[u"name"].string(), u"n");

    ProtoValue assigned(5);
    assigned = source;
    assigned[u"list"].clear();
    EXPECT_EQ(source[u"list"].size(), 2u);
}

TEST(ProtoValue, AssignmentFromOwnDescendant) {
    ProtoValue tree;
    tree[u"a"][u"b"].append(u"deep text that lives on the heap");
    tree[u"a"][u"c"] = 1;

    ProtoValue copied = tree;
    // The right side lives inside the left one. Releasing the old tree before the new content is
    // secured would leave the assignment reading freed memory.
    copied = copied[u"a"][u"b"];  // copy from a descendant
    ASSERT_EQ(copied.type(), ProtoValue::Array);
    EXPECT_EQ(copied[0].string(), u"deep text that lives on the heap");

    ProtoValue moved = tree;
    moved = std::move(moved[u"a"]);  // move from a descendant
    ASSERT_EQ(moved.type(), ProtoValue::Object);
    EXPECT_EQ(moved[u"c"].integer(), 1);
    EXPECT_EQ(moved[u"b"][0].string(), u"deep text that lives on the heap");

    ProtoValue& self = tree;
    tree = self;
    EXPECT_EQ(tree[u"a"][u"c"].integer(), 1);
}

TEST(ProtoValue, MovesKeepTheElements) {
    ProtoValue list;
    for (int i = 0; i < 1000; ++i) {
        list.append(i);
    }
    // The address identifies the storage: if it is unchanged after a move, the elements changed
    // owner without being copied.
    const ProtoValue* first = &list[0];
    ProtoValue moved(std::move(list));
    EXPECT_EQ(&moved[0], first);  // nothing was copied
    ProtoValue assigned;
    assigned = std::move(moved);
    EXPECT_EQ(&assigned[0], first);
    EXPECT_EQ(assigned.size(), 1000u);
}

TEST(ProtoValue, ExceptionIsReportable) {
    ProtoValueException e = Raised([] { ProtoValue(1)[u"k"]; });
    std::u16string text;
    e.Format(text);
    // rfind limited to position 0 is a prefix test. The source line number that follows the
    // bracket is left out of the comparison.
    EXPECT_EQ(text.rfind(u"[Exception]core\\ProtoValue(", 0), 0u);
    EXPECT_NE(text.find(u"code:2 errMsg:ProtoValue operator[string] wrong type"), std::u16string::npos);
}

TEST(ProtoIteratorBase, WalksEachType) {
    ProtoValue array;
    array.append(1);
    array.append(u"b");
    std::vector<ProtoValue> seen;
    for (const ProtoValue& element : array) {
        seen.push_back(element);
    }
    EXPECT_EQ(seen, (std::vector<ProtoValue>{1, u"b"}));

    ProtoValue object;
    object[u"y"] = 2;
    object[u"x"] = 1;
    ProtoIteratorBase it(object);
    // "x" was inserted second but comes first, since members are walked in key order.
    EXPECT_EQ(it.key(), u"x");
    EXPECT_EQ(it.value().integer(), 1);
    it.next();
    EXPECT_EQ(it.key(), u"y");
    it.next();
    EXPECT_TRUE(it.atEnd());
    // Past the end of an object, key() and value() give an empty text and a null rather than
    // raising.
    EXPECT_EQ(it.key(), u"");
    EXPECT_TRUE(it.value().isNull());
    EXPECT_TRUE(it == object.end());

    ProtoValue scalar(42);
    // A scalar is walked as a sequence of one element, the value itself, which has no key.
    ProtoIteratorBase one(scalar);
    ASSERT_FALSE(one.atEnd());
    EXPECT_EQ(one.value().integer(), 42);
    ProtoValueException e = Raised([&] { (void)one.key(); });
    EXPECT_EQ(e.code, 4);
    EXPECT_EQ(e.message, u"ProtoIteratorBase::key() wrong type ");
    EXPECT_EQ(Raised([&] { (void)ProtoIteratorBase(array).key(); }).code, 4);
    one.next();
    EXPECT_TRUE(one.atEnd());

    EXPECT_TRUE(ProtoIteratorBase(ProtoValue()).atEnd());
    EXPECT_TRUE(ProtoIteratorBase(ProtoValue(ProtoValue::Array)).atEnd());
    EXPECT_TRUE(ProtoIteratorBase().atEnd());
}

TEST(ProtoIteratorBase, Equality) {
    ProtoValue array;
    array.append(1);
    array.append(2);
    ProtoIteratorBase a(array);
    ProtoIteratorBase b(array);
    EXPECT_TRUE(a == b);
    b.next();
    EXPECT_FALSE(a == b);
    a.next();
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == array.end());
    a.next();
    EXPECT_TRUE(a == array.end());
    EXPECT_FALSE(b == a);

    ProtoValue object;
    object[u"k"] = 1;
    EXPECT_FALSE(ProtoIteratorBase(object) == ProtoIteratorBase(array));
    EXPECT_TRUE(ProtoIteratorBase(object) == ProtoIteratorBase(object));
    // Equality does not look at the values: iterators standing on the scalars 1 and 2 compare
    // equal.
    EXPECT_TRUE(ProtoIteratorBase(ProtoValue(1)) == ProtoIteratorBase(ProtoValue(2)));
    EXPECT_TRUE(ProtoIteratorBase(ProtoValue()) == ProtoIteratorBase());
}

}  // namespace
