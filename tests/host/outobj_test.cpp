// The module's output-object dispatcher and attribute fillers, on class chains built here and
// on the host's own objects.
#include "host/outobj.h"

#include <gtest/gtest.h>

#include "qev/messages/messages.h"

#include <cstring>

#include "host/hostcalls.h"

namespace {

// ---------------------------------------------------------------------------------------
// A class chain of our own: the parent answers 439 and 10; the child answers 147 and 155,
// which share a bucket under mask 7 (147 & 7 == 155 & 7 == 3).

struct Call {
    void* object;
    void* data;
    intptr_t value;
    int32_t count;
    OutAttr* records;
};
// Shared by the tests on the hand-built chain: record() overwrites it on each call. A test resets
// it before dispatching, so a call left over from an earlier case cannot satisfy the checks.
Call last;

// Stands in for a real method handler. It returns the value it was given, so the dispatcher's
// result tells which descriptor was chosen: 1470 can only have come from d147.
int32_t record(void* object, void* data, intptr_t value, int32_t count, OutAttr* records) {
    last = Call{object, data, value, count, records};
    return static_cast<int32_t>(value);
}

// Only the addresses of these matter. Each marks the class whose entry, or whose own handler,
// supplied the data pointer that reached record().
int dataParent, dataChild, dataOwn;
const OutDescriptor d439{record, nullptr, 4390}, d10{record, nullptr, 100}, d147{record, nullptr, 1470},
    d155{record, nullptr, 1550}, dOwn{record, nullptr, 7};

// An entry has to sit in the bucket given by its number under the class mask: 439 & 7 is 7 and 10
// & 7 is 2, hence slots 7 and 2 of parentBuckets.
OutMethodEntry e439{nullptr, &dataParent, &d439, 439};
OutMethodEntry e10{nullptr, &dataParent, &d10, 10};
OutMethodEntry* parentBuckets[8] = {nullptr, nullptr, &e10, nullptr, nullptr, nullptr, nullptr, &e439};
// Defined ahead of e147 because e147 links to it. Bucket 3 of the child therefore holds 147 first
// and 155 second, and finding 155 requires following the next pointer.
OutMethodEntry e155{nullptr, &dataChild, &d155, 155};
OutMethodEntry e147{&e155, &dataChild, &d147, 147};
OutMethodEntry* childBuckets[8] = {nullptr, nullptr, nullptr, &e147, nullptr, nullptr, nullptr, nullptr};

const OutClass parentClass{nullptr, parentBuckets, 7, nullptr, nullptr};
// The last two members are the class's own handler and its data, which endGroup uses without a
// method number. parentClass leaves both null.
const OutClass childClass{&parentClass, childBuckets, 7, &dOwn, &dataOwn};

// The header comes first, so the object's address is also the address of its class pointer, which
// is how the dispatcher gets from a void* to the class.
struct TestObject {
    OutObjectHeader header;
};

TEST(Wobmth, FindsMethodsInTheClassThenItsParents) {
    TestObject obj{&childClass};
    OutAttr rec[2];
    struct Case {
        int32_t method;
        int32_t expect;
        void* data;
    } cases[] = {
        {147, 1470, &dataChild},   // first of its bucket's chain
        {155, 1550, &dataChild},   // second in the same chain
        {439, 4390, &dataParent},  // only on the parent
        {10, 100, &dataParent},
    };
    for (const Case& c : cases) {
        last = Call{};
        // A null class argument makes the search start at the object's own class. For 439 the
        // child's bucket 7 is empty, so the lookup moves on to the parent and returns 4390 with
        // dataParent.
        EXPECT_EQ(wobmth(&obj, nullptr, c.method, 2, rec), c.expect) << c.method;
        EXPECT_EQ(last.object, &obj);
        EXPECT_EQ(last.data, c.data);
        EXPECT_EQ(last.count, 2);
        EXPECT_EQ(last.records, rec);
    }
}

TEST(Wobmth, UnknownMethodGivesItsCodeAndCallsNothing) {
    TestObject obj{&childClass};
    last = Call{};
    // 163 falls in the bucket of 147 and 155; 3 in an empty bucket; 1470 is nobody's.
    for (int32_t method : {163, 3, 1470}) {
        EXPECT_EQ(wobmth(&obj, nullptr, method, 0, nullptr), static_cast<int32_t>(0x80008001u));
        // Pins the numeric value as well as the name. As a signed 32-bit number it is negative,
        // which is what callers testing rc < 0 depend on.
        EXPECT_EQ(OUT_UNKNOWN_METHOD, static_cast<int32_t>(0x80008001u));
    }
    EXPECT_EQ(last.object, nullptr);
}

TEST(Wobmth, AGivenClassReplacesTheObjectsOwn) {
    TestObject obj{&childClass};
    // The search starts at the class passed in and goes only upwards. 147 exists on the child
    // alone, so starting from the parent misses it although the object is a child.
    EXPECT_EQ(wobmth(&obj, &parentClass, 147, 0, nullptr), OUT_UNKNOWN_METHOD);
    EXPECT_EQ(wobmth(&obj, &parentClass, 439, 0, nullptr), 4390);
}

TEST(EndGroup, CallsTheClassHandlerWithValueFourAndNoRecords) {
    TestObject obj{&childClass};
    // Count and records start out wrong on purpose: -1 and a non-null pointer. The later checks
    // for 0 and null can then pass only if endGroup really handed those over.
    last = Call{nullptr, nullptr, 0, -1, reinterpret_cast<OutAttr*>(&obj)};
    // record() echoes its value, so 4 shows that endGroup supplies its own value and not the 7
    // stored in dOwn.
    EXPECT_EQ(endGroup(&obj), 4);
    EXPECT_EQ(last.object, &obj);
    EXPECT_EQ(last.data, &dataOwn);
    EXPECT_EQ(last.value, 4);
    EXPECT_EQ(last.count, 0);
    EXPECT_EQ(last.records, nullptr);
    TestObject noHandler{&parentClass};
    EXPECT_EQ(endGroup(&noHandler), OUT_UNKNOWN_METHOD);
}

// ---------------------------------------------------------------------------------------
// Fillers.

TEST(OutAttrFillers, BooleanSitsInBytes12To15AndLeavesBytes8To11) {
    for (bool value : {true, false}) {
        OutAttr a;
        // The 0xAB pattern makes untouched bytes recognisable afterwards. With a zeroed record, a
        // filler that cleared bytes it should leave alone would go unnoticed.
        std::memset(&a, 0xAB, sizeof a);
        outAttrBool(a, 2558, value);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&a);
        size_t v = offsetof(OutAttr, value);
        for (size_t i = 0; i < 4; i++) EXPECT_EQ(bytes[v + i], 0xAB) << i;
        int32_t flag;
        std::memcpy(&flag, bytes + v + 4, 4);
        EXPECT_EQ(flag, value ? 1 : 0);
        EXPECT_EQ(a.key, 2558);
        EXPECT_EQ(a.type, 13);
        EXPECT_EQ(a.reserved, 0xABABABABu);  // bytes 4-7 are not written
    }
}

TEST(OutAttrFillers, CountedTextCarriesItsLengthWithoutTerminator) {
    const char text[6] = {'r', 'u', 'x', 'd', 'a', 't'};  // no terminator anywhere
    OutAttr a;
    std::memset(&a, 0, sizeof a);
    // The length is 3 although the array has 6 characters, so it must come from the argument. The
    // record keeps the caller's address, so the characters must outlive the record.
    outAttrCounted(a, 143, text, 3);
    EXPECT_EQ(a.type, 20);
    EXPECT_EQ(a.value.counted.length, 3);
    EXPECT_EQ(a.value.counted.text, text);
    EXPECT_EQ(a.value.counted.pad, 0);
}

TEST(OutAttrFillers, EachTypeGoesToItsField) {
    // One record is reused for all the fillers, so each of them has to replace the type left by
    // the one before.
    OutAttr a{};
    outAttrChar(a, 273, 'l');
    EXPECT_EQ(a.type, 1);
    EXPECT_EQ(a.value.ch, 'l');
    outAttrInt(a, 148, -1);
    EXPECT_EQ(a.type, 3);
    EXPECT_EQ(a.value.i, -1);
    outAttrDouble(a, 437, 2.5);
    EXPECT_EQ(a.type, 5);
    EXPECT_EQ(a.value.d, 2.5);
    double cell = 0;
    outAttrBound(a, 285, &cell);
    EXPECT_EQ(a.type, 17);
    EXPECT_EQ(a.value.address, &cell);
    outAttrArray(a, 389, OAT_DOUBLES, &cell);
    EXPECT_EQ(a.type, 11);
    EXPECT_EQ(a.value.address, &cell);
    outAttrObject(a, 0, &cell);
    EXPECT_EQ(a.type, 12);
    EXPECT_EQ(outAttrHandle(a), &cell);
    const TextHandle* h = ruxtxt("abc", 3);
    outAttrText(a, 577, h);
    EXPECT_EQ(a.type, 66);
    EXPECT_EQ(a.value.textHandle, h);
    // Type 67 holds the address of the handle variable, one indirection more than type 66, so h
    // must still exist when the record is read.
    outAttrTextAddress(a, 577, &h);
    EXPECT_EQ(a.type, 67);
    EXPECT_EQ(a.value.textHandleAddress, &h);
}

// ---------------------------------------------------------------------------------------
// The host's objects through the dispatcher, as the procedure's frame creates its manager.

TEST(WobmthOnHost, ManagerFromCountedClassTextAndSetAttributesFromTheParentClass) {
    void* root = nullptr;
    ASSERT_EQ(xobinit(&root, 0), 0);
    ASSERT_NE(root, nullptr);
    const char rux[3] = {'r', 'u', 'x'};
    // The characters after "manager" are bait. Only 7 are counted, so a lookup that read past the
    // length would search for "managerXYZ" and fail to create the object.
    const char kind[10] = {'m', 'a', 'n', 'a', 'g', 'e', 'r', 'X', 'Y', 'Z'};
    OutAttr create[5];
    outAttrCounted(create[0], OK_CLASS, rux, 3);
    outAttrCounted(create[1], OK_KIND, kind, 7);
    // An output slot: it goes in as null, and the create call stores the new object there, to be
    // read back with outAttrHandle.
    outAttrObject(create[2], OK_HANDLE_OUT, nullptr);
    outAttrInt(create[3], OK_MINUS_ONE, -1);
    outAttrInt(create[4], OK_MESSAGE_SET, 372);
    ASSERT_EQ(wobmth(root, nullptr, OM_CREATE_OBJECT, 5, create), 0);
    void* manager = outAttrHandle(create[2]);
    ASSERT_NE(manager, nullptr);

    // setAttributes is not in the manager's own class, only in its parent.
    const OutClass* own = static_cast<OutObjectHeader*>(manager)->outClass;
    // Walks just the manager's own bucket for this number, so the successful call further down
    // must have been resolved through the parent.
    for (const OutMethodEntry* e = own->buckets[OM_SET_ATTRIBUTES & own->bucketMask]; e; e = e->next)
        EXPECT_NE(e->number, static_cast<uint32_t>(OM_SET_ATTRIBUTES));
    ASSERT_NE(own->parent, nullptr);

    OutAttr set[4];
    // The count of 4 passed below includes this record, so the method has to accept a leading
    // record whose key, type and value are all garbage.
    std::memset(&set[0], 0xCD, sizeof set[0]);  // the leading record is left unfilled
    outAttrBool(set[1], OK_MANAGER_FLAG, true);
    outAttrInt(set[2], OK_MINUS_ONE, -1);
    outAttrText(set[3], OK_TEXT, ruxtxt("The Procedure", -1));
    EXPECT_EQ(wobmth(manager, nullptr, OM_SET_ATTRIBUTES, 4, set), 0);
    // A method of no class of the chain.
    EXPECT_EQ(wobmth(manager, nullptr, OM_EMIT_ROW, 0, nullptr), OUT_UNKNOWN_METHOD);
    EXPECT_EQ(endGroup(manager), 0);
}

// A procedure that calls a method no class knows passes the code to xprlog, which logs the
// host's text for it as an error, and goes on with its next call.
TEST(WobmthOnHost, AnUnknownMethodIsLoggedAndTheCallerGoesOn) {
    void* root = nullptr;
    ASSERT_EQ(xobinit(&root, 0), 0);
    // Compared as a difference, because the counter may already hold errors logged by other tests
    // in the same process.
    int64_t errorsBefore = qev::logCount(qev::LEVEL_ERROR);
    int32_t rc = wobmth(root, nullptr, 9999, 0, nullptr);
    ASSERT_EQ(rc, OUT_UNKNOWN_METHOD);
    if (rc < 0) xprlog(rc);
    EXPECT_EQ(qev::logCount(qev::LEVEL_ERROR), errorsBefore + 1);
    const qev::CatalogEntry* text = qev::findMessage(2, OUT_UNKNOWN_METHOD);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text->text).find("does not know"), std::string::npos);
    // The next call works as before.
    const char rux[3] = {'r', 'u', 'x'};
    const char kind[7] = {'m', 'a', 'n', 'a', 'g', 'e', 'r'};
    // Three records are enough to create a manager. The OK_MINUS_ONE and OK_MESSAGE_SET records
    // sent in the previous test are not needed for success.
    OutAttr create[3];
    outAttrCounted(create[0], OK_CLASS, rux, 3);
    outAttrCounted(create[1], OK_KIND, kind, 7);
    outAttrObject(create[2], OK_HANDLE_OUT, nullptr);
    EXPECT_EQ(wobmth(root, nullptr, OM_CREATE_OBJECT, 3, create), 0);
    EXPECT_NE(outAttrHandle(create[2]), nullptr);
}

}  // namespace
