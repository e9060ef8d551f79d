// Every client message class against its field table: tags, kinds, names and
// dump order, required fields and the class's own check texts.
//
// The wire of each case is written here from the table (tag, kind, a value
// that is not the default), not taken from the classes: a class that gets a
// tag, a width or a name wrong fails on its own row.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mule/cpp/clients.h"
#include "tests/mule/message_test_util.h"

namespace oxlen {
namespace queen {
namespace {

using namespace muletest;

// The kinds a table row can take. fieldWire picks each kind's sample bytes and sampleText the text
// the dump must show for that sample. BOOL_OFF samples false, for bool fields whose default is
// true (ClientsConnectionAttrMsg's after clear are), so that sending the sample is still a change.
// The REP_ kinds are repeated fields and are sampled with two elements.
enum Kind {
    I32,
    U32,
    I64,
    U64,
    BOOL,
    BOOL_OFF,
    ENUM,
    STR,
    SECRET,
    MSG,
    REP_STR,
    REP_U32,
    REP_ENUM,
    REP_MSG
};

// One row of a class table. tag and kind fix the bytes written for the field, and name is what the
// dump's first column must show. A non-zero writeCheck marks the field as required: encoding
// without it must throw InvalidInput with text(writeCheck). nested is read only for MSG and
// REP_MSG, and names another entry of classes() for layoutOf to find.
struct FieldSpec {
    uint32 tag;
    const char* name;
    Kind kind;
    int writeCheck;               // the line of the write check of a required field, else 0
    const char* nested = nullptr; // the class of a message field
};

// How one class must behave. make gives a new, cleared instance. body, unknown, leftover and
// missing are check numbers that text() turns into the InvalidInput texts a failed read must
// report: a declared length beyond the input, an unknown field with a bad length, fields that run
// past the declared body, and a required field absent after the read. fields lists ascending tags,
// which the tests also take as the dump's row order.
struct ClassLayout {
    const char* name;
    std::function<Ptr<ProtocolMessage>()> make;
    int body, unknown, leftover, missing; // missing: 0 without required fields
    std::vector<FieldSpec> fields;
};

// The factory stored in make creates a new M on each call, so no case sees state left by another.
template <class M>
std::function<Ptr<ProtocolMessage>()> maker() {
    return [] { return Ptr<ProtocolMessage>(M::create()); };
}

// Built once, on first use, and shared by every test and by the parameter generator. A class's
// position here is its test parameter. Nested classes are found by name, so the order of the
// entries is free.
const std::vector<ClassLayout>& classes() {
    static const std::vector<ClassLayout> layouts = {
        {"ClientsErrorState",
         maker<ClientsErrorState>(),
         125,
         162,
         169,
         170,
         {{1, "errorMsg", STR, 180},
          {2, "sqlStateCode", STR, 185},
          {3, "severity", STR, 0},
          {4, "detail", STR, 0},
          {5, "hint", STR, 0},
          {6, "position", STR, 0}}},
        {"ClientsErrorInfo",
         maker<ClientsErrorInfo>(),
         325,
         362,
         369,
         0,
         {{1, "errState", MSG, 0, "ClientsErrorState"}}},
        {"ClientsVoidMsg", maker<ClientsVoidMsg>(), 425, 462, 469, 0, {}},
        {"ClientsNodeInfoMsg", maker<ClientsNodeInfoMsg>(), 525, 562, 569, 0, {}},
        {"ClientsSomeRet", maker<ClientsSomeRet>(), 625, 662, 669, 670, {{1, "someVal", I32, 680}}},
        {"ClientsConnectionAttrMsg",
         maker<ClientsConnectionAttrMsg>(),
         725,
         762,
         769,
         0,
         {{1, "accessMode", ENUM, 0},
          {2, "asyncEnable", BOOL_OFF, 0},
          {3, "asyncDbcFuncEnable", BOOL_OFF, 0},
          {4, "autoCommit", BOOL_OFF, 0},
          {5, "currentCatalog", STR, 0},
          {6, "packetSize", U32, 0},
          {7, "transactionIsolation", ENUM, 0}}},
        {"ClientsSystemInfo",
         maker<ClientsSystemInfo>(),
         925,
         962,
         969,
         970,
         {{1, "errInfo", MSG, 0, "ClientsErrorInfo"},
          {2, "databaseName", STR, 980},
          {3, "databaseVersion", STR, 985}}},
        {"ClientsUserInfo",
         maker<ClientsUserInfo>(),
         1025,
         1062,
         1069,
         1070,
         {{1, "userName", STR, 1080}, {2, "dbName", STR, 1085}}},
        {"ClientsAuthData",
         maker<ClientsAuthData>(),
         1125,
         1162,
         1169,
         0,
         {{1, "userInfo", MSG, 0, "ClientsUserInfo"}, {2, "auxAuthInfo", SECRET, 0}}},
        {"ClientsAuthMsg::SqlZqDriverFuncParent",
         maker<ClientsAuthMsg::SqlZqDriverFuncParent>(),
         1525,
         1562,
         1569,
         1570,
         {{1, "statementId", I64, 1580},
          {2, "sessionId", I64, 1585},
          {3, "txId", I64, 1590},
          {4, "retryNumber", I32, 1595}}},
        {"ClientsAuthMsg",
         maker<ClientsAuthMsg>(),
         1225,
         1262,
         1269,
         1270,
         {{1, "authMsgType", ENUM, 0},
          {2, "authData", MSG, 1280, "ClientsAuthData"},
          {4, "muleProtocolVersion", STR, 0},
          {5, "muleProtocolVersionMajor", U64, 0},
          {6, "muleProtocolVersionMinor", U64, 0},
          {7, "muleReleaseNumberMajor", U64, 0},
          {8, "muleReleaseNumberMinor", U64, 0},
          {9, "muleReleaseNumberSubMinor", U64, 0},
          {10, "muleReleaseRevNumber", U64, 0},
          {11, "muleFeatureVector", REP_U32, 0},
          {12, "compressMessage", BOOL, 0},
          {13, "sqlZqDriverFuncParent", MSG, 0, "ClientsAuthMsg::SqlZqDriverFuncParent"}}},
        {"ClientsAuthRet",
         maker<ClientsAuthRet>(),
         1625,
         1662,
         1669,
         0,
         {{1, "expectedAuthType", ENUM, 0},
          {2, "auxAuthInfo", SECRET, 0},
          {3, "authStatus", ENUM, 0},
          {4, "errInfo", MSG, 0, "ClientsErrorInfo"},
          {5, "muleProtocolVersion", STR, 0},
          {6, "muleProtocolVersionMajor", U64, 0},
          {7, "muleProtocolVersionMinor", U64, 0},
          {8, "muleReleaseNumberMajor", U64, 0},
          {9, "muleReleaseNumberMinor", U64, 0},
          {10, "muleReleaseNumberSubMinor", U64, 0},
          {11, "muleReleaseRevNumber", U64, 0},
          {12, "muleFeatureVector", REP_U32, 0},
          {13, "serverType", STR, 0},
          {14, "gssMixedMode", BOOL, 0}}},
        {"ClientsExecMsg",
         maker<ClientsExecMsg>(),
         1925,
         1962,
         1969,
         1970,
         {{1, "statement", STR, 1980},
          {2, "type", ENUM, 0},
          {3, "params", REP_STR, 0},
          {4, "execMode", ENUM, 0}}},
        {"ClientsPrepareMsg",
         maker<ClientsPrepareMsg>(),
         2025,
         2062,
         2069,
         2070,
         {{1, "statement", STR, 2080}, {2, "planName", STR, 2085}}},
        {"ClientsPlanMsg",
         maker<ClientsPlanMsg>(),
         2125,
         2162,
         2169,
         2170,
         {{1, "planName", STR, 2180}}},
        {"ClientsParameter",
         maker<ClientsParameter>(),
         2225,
         2262,
         2269,
         2270,
         {{1, "paramMode", ENUM, 2280},
          {2, "paramType", U32, 2285},
          {3, "paramSize", I32, 2290},
          {4, "paramNullable", BOOL, 2295},
          {5, "paramPosition", U32, 2300},
          {6, "paramName", STR, 0}}},
        {"ClientsDescribeParams",
         maker<ClientsDescribeParams>(),
         2425,
         2462,
         2469,
         0,
         {{1, "errInfo", MSG, 0, "ClientsErrorInfo"},
          {2, "numParameters", U32, 0},
          {3, "queryType", STR, 0},
          {4, "params", REP_MSG, 0, "ClientsParameter"}}},
        {"ClientsFetchMsg",
         maker<ClientsFetchMsg>(),
         2625,
         2662,
         2669,
         0,
         {{1, "rows", U32, 0}, {2, "encType", ENUM, 0}}},
        {"ClientsFetchRet",
         maker<ClientsFetchRet>(),
         2725,
         2762,
         2769,
         0,
         {{1, "errInfo", MSG, 0, "ClientsErrorInfo"},
          {2, "rows", REP_STR, 0},
          {3, "endOfData", BOOL, 0},
          {4, "rowDesc", STR, 0},
          {5, "commandStatus", STR, 0},
          {6, "encType", ENUM, 0},
          {7, "isMsgCompressed", BOOL, 0},
          {8, "fetchMsgLength", U32, 0}}},
        {"CancelQueryMsg",
         maker<CancelQueryMsg>(),
         2925,
         2962,
         2969,
         2970,
         {{1, "curStatementId", I64, 2980}, {2, "queenProcessId", U64, 2985}}},
        {"ClientsQueenStatementInfo",
         maker<ClientsQueenStatementInfo>(),
         3025,
         3062,
         3069,
         0,
         {{1, "errInfo", MSG, 0, "ClientsErrorInfo"},
          {2, "statementId", I64, 0},
          {3, "queenProcessId", U64, 0}}},
        {"ClientsDataTypeMsg",
         maker<ClientsDataTypeMsg>(),
         3125,
         3162,
         3169,
         0,
         {{1, "dataType", I32, 0}}},
        {"ClientsCatalogMsg",
         maker<ClientsCatalogMsg>(),
         3225,
         3262,
         3269,
         0,
         {{1, "catalogName", STR, 0}}},
        {"ClientsSchemaMsg",
         maker<ClientsSchemaMsg>(),
         3325,
         3362,
         3369,
         0,
         {{1, "catalogName", STR, 0}, {2, "schemaName", STR, 0}}},
        {"ClientsColumnMsg",
         maker<ClientsColumnMsg>(),
         3425,
         3462,
         3469,
         0,
         {{1, "catalogName", STR, 0},
          {2, "schemaName", STR, 0},
          {3, "relationName", STR, 0},
          {4, "columnName", STR, 0}}},
        {"ClientsIndexMsg",
         maker<ClientsIndexMsg>(),
         3525,
         3562,
         3569,
         0,
         {{1, "catalogName", STR, 0},
          {2, "schemaName", STR, 0},
          {3, "relationName", STR, 0},
          {4, "indexName", STR, 0}}},
        {"ClientsRelationMsg",
         maker<ClientsRelationMsg>(),
         3625,
         3662,
         3669,
         0,
         {{1, "catalogName", STR, 0},
          {2, "schemaName", STR, 0},
          {3, "relationName", STR, 0},
          {4, "types", REP_ENUM, 0}}},
        {"ClientsConstraintMsg",
         maker<ClientsConstraintMsg>(),
         3725,
         3762,
         3769,
         0,
         {{1, "catalogName", STR, 0},
          {2, "schemaName", STR, 0},
          {3, "relationName", STR, 0},
          {4, "constraintName", STR, 0},
          {5, "constraintTypes", REP_ENUM, 0}}},
        {"ClientsProcedureMsg",
         maker<ClientsProcedureMsg>(),
         3825,
         3862,
         3869,
         0,
         {{1, "catalogName", STR, 0}, {2, "schemaName", STR, 0}, {3, "procedureName", STR, 0}}},
        {"ClientsProcedureColumnMsg",
         maker<ClientsProcedureColumnMsg>(),
         3925,
         3962,
         3969,
         0,
         {{1, "catalogName", STR, 0},
          {2, "schemaName", STR, 0},
          {3, "procedureName", STR, 0},
          {4, "procedureColumn", STR, 0}}},
    };
    return layouts;
}

// A linear search by class name, used for nested fields. An unknown name records a test failure
// and returns the first layout, so a misspelt nested name fails the test instead of dereferencing
// nothing.
const ClassLayout& layoutOf(const std::string& name) {
    for (const ClassLayout& c : classes()) {
        if (name == c.name) return c;
    }
    ADD_FAILURE() << "no layout for " << name;
    return classes().front();
}

// The InvalidInput text for a check number, in the form the tests compare with: text(170) gives
// "Clients.pm:170".
std::string text(int line) { return "Clients.pm:" + std::to_string(line); }

// Declared ahead because fieldWire builds a nested field from the nested class's full body, and
// fullBody in turn calls fieldWire.
std::string fullBody(const ClassLayout& c);

// The wire of one field holding its sample value (repeated: two elements).
std::string fieldWire(const FieldSpec& f) {
    // The samples sit away from zero and at the edges of their types. I32 -7 is written as F9 FF
    // FF FF, and U32 4000000000 lies above the int32 range. ENUM and U64 are all ones. A signed or
    // narrower read would therefore show in the dump text. A string is "v" followed by its tag,
    // e.g. "v2", so each field's bytes differ.
    switch (f.kind) {
        case I32: return field(f.tag, le32(static_cast<uint32>(-7)));
        case U32: return field(f.tag, le32(4000000000u));
        case I64: return field(f.tag, le64(static_cast<uint64>(INT64_C(-9000000000))));
        case U64: return field(f.tag, le64(UINT64_MAX));
        case BOOL: return field(f.tag, std::string(1, '\x01'));
        case BOOL_OFF: return field(f.tag, std::string(1, '\x00'));
        case ENUM: return field(f.tag, le32(0xffffffffu));
        case STR:
        case SECRET: return field(f.tag, "v" + std::to_string(f.tag));
        // A nested field is its tag followed directly by the nested message's own four-byte length
        // and body, with no field length of its own. That body holds every nested field, so the
        // nested required fields are present and the nested read succeeds.
        case MSG: return le16(f.tag) + message(fullBody(layoutOf(f.nested)));
        // The second element is empty, to show that an empty element is still sent and read back
        // as an element.
        case REP_STR: return field(f.tag, "r0") + field(f.tag, "");
        case REP_U32: return field(f.tag, le32(127)) + field(f.tag, le32(0x80000004u));
        case REP_ENUM: return field(f.tag, le32(0)) + field(f.tag, le32(0xffffffffu));
        // The same nested element twice; each read of it must append a new element.
        case REP_MSG: {
            const std::string element = le16(f.tag) + message(fullBody(layoutOf(f.nested)));
            return element + element;
        }
    }
    return "";
}

// What the dump shows in the value column for the sample value.
std::string sampleText(const FieldSpec& f) {
    // Numbers appear in decimal. U32, U64 and ENUM values are shown unsigned, so 0xFFFFFFFF shows
    // as 4294967295, not -1. A SECRET shows only the mask, although its wire carries "v" and the
    // tag. Message and repeated fields show "[table]", since their contents go into a sub-table.
    switch (f.kind) {
        case I32: return "-7";
        case U32: return "4000000000";
        case I64: return "-9000000000";
        case U64: return "18446744073709551615";
        case BOOL: return "1";
        case BOOL_OFF: return "0";
        case ENUM: return "4294967295";
        case STR: return "v" + std::to_string(f.tag);
        case SECRET: return "********";
        default: return "[table]";
    }
}

// Repeated fields dump "[table]" even when empty, so the cleared-message test does not expect an
// absent text for them.
bool repeated(const FieldSpec& f) {
    return f.kind == REP_STR || f.kind == REP_U32 || f.kind == REP_ENUM || f.kind == REP_MSG;
}

// Every field at its sample value, in ascending tag order; `skip` leaves out
// the field of that tag.
std::string fullBody(const ClassLayout& c, uint32 skip) {
    // Concatenates the samples in table order; the wire comes out in ascending tag order only
    // because the tables are written that way. A skip of 0 leaves nothing out, since no tag is 0.
    // Example: ClientsSomeRet gives the ten bytes 01 00, 04 00 00 00, F9 FF FF FF.
    std::string body;
    for (const FieldSpec& f : c.fields) {
        if (f.tag != skip) body += fieldWire(f);
    }
    return body;
}
std::string fullBody(const ClassLayout& c) { return fullBody(c, 0); }

// The test parameter is an index into classes(); c() gives that class's layout.
class FieldTableTest : public testing::TestWithParam<size_t> {
protected:
    const ClassLayout& c() const { return classes()[GetParam()]; }
};

// A newly made message has no field present. Writing it must stop at its first required field,
// with that field's check text. A class without required fields writes only a zero body length.
// The dump still lists every field in table order, each with the absent text that fits its kind.
TEST_P(FieldTableTest, ClearedMessageSendsNoDefaultAndDumpsAbsentTexts) {
    Ptr<ProtocolMessage> m = c().make();
    int firstRequired = 0;
    for (const FieldSpec& f : c().fields) {
        // This is the first required field in table order, which is ascending tag order and so the
        // first one the encoder reaches.
        if (f.writeCheck != 0 && firstRequired == 0) firstRequired = f.writeCheck;
    }
    if (firstRequired != 0) {
        EXPECT_EQ(invalidInputText([&] { encode(*m); }), text(firstRequired));
    } else {
        EXPECT_EQ(encode(*m), bytes({0, 0, 0, 0}));
    }

    const auto cells = topCells(*m);
    ASSERT_EQ(cells.size(), c().fields.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        const FieldSpec& f = c().fields[i];
        SCOPED_TRACE(f.name);
        const std::string expected = repeated(f)         ? "[table]"
                                     : f.writeCheck != 0 ? kRequiredAbsent
                                                         : kOptionalAbsent;
        EXPECT_EQ(cells[i], (std::vector<std::string>{f.name, expected}));
    }
}

TEST_P(FieldTableTest, EveryFieldSetDecodesReencodesAndDumps) {
    // All samples are read once whole and once through slices. The re-encoding must match byte for
    // byte, so every value read has to be kept as present and written back in tag order.
    const std::string wire = message(fullBody(c()));
    for (bool sliced : {false, true}) {
        Ptr<ProtocolMessage> m = c().make();
        ASSERT_EQ(parse(*m, wire, sliced), "");
        EXPECT_EQ(encode(*m), wire);
        const auto cells = topCells(*m);
        ASSERT_EQ(cells.size(), c().fields.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(cells[i],
                      (std::vector<std::string>{c().fields[i].name, sampleText(c().fields[i])}));
        }
    }
}

// Tag 999 is in no table. A well-formed unknown field before and after the body is read past and
// dropped, so the re-encoding equals the bare body.
TEST_P(FieldTableTest, UnknownFieldsAreSkippedUnlessTheirLengthIsBad) {
    const std::string body = fullBody(c());
    const std::string unknown = field(999, "xyz");
    Ptr<ProtocolMessage> m = c().make();
    ASSERT_EQ(parse(*m, message(unknown + body + unknown)), "");
    EXPECT_EQ(encode(*m), message(body));

    // The length 0xFFFFFFFF reads as -1 when signed, and must be refused with the class's unknown
    // text.
    const std::string negative = le16(999) + le32(0xffffffffu);
    EXPECT_EQ(parse(*c().make(), message(body + negative)), text(c().unknown));
    // A length that runs past the input is refused before anything is
    // skipped.
    const std::string overrun = le16(999) + le32(1000);
    EXPECT_EQ(parse(*c().make(), message(body + overrun)), text(c().unknown));
    // A skip that stays inside the input but passes the declared body.
    const std::string pastBody =
        le32(static_cast<uint32>(body.size() + 6 + 10)) + body + overrun + std::string(1000, '\0');
    EXPECT_EQ(parse(*c().make(), pastBody), text(c().leftover));
}

// Each case writes the four-byte length by hand, so that it can disagree with the body that
// follows it.
TEST_P(FieldTableTest, BodyLengthMustMatchTheFields) {
    const std::string body = fullBody(c());
    // Longer than the input.
    EXPECT_EQ(parse(*c().make(), le32(static_cast<uint32>(body.size() + 1)) + body),
              text(c().body));
    // One byte short: the last field runs past it (for a class without
    // fields the length is -1).
    EXPECT_EQ(parse(*c().make(), le32(static_cast<uint32>(body.size() - 1)) + body),
              text(c().leftover));
    // Fewer than four bytes for the length: the codec's own text.
    EXPECT_NE(parse(*c().make(), bytes({0, 0, 0})), "");
}

// Required means a non-zero writeCheck. A class without any required field must have no missing
// check and must accept an empty body. Otherwise each required field is left out of the full body
// in turn: the read must report the class's missing text, and the write must report that field's
// own check.
TEST_P(FieldTableTest, EachRequiredFieldIsCheckedOnReadAndWrite) {
    std::vector<const FieldSpec*> required;
    for (const FieldSpec& f : c().fields) {
        if (f.writeCheck != 0) required.push_back(&f);
    }
    if (required.empty()) {
        EXPECT_EQ(c().missing, 0);
        EXPECT_EQ(parse(*c().make(), bytes({0, 0, 0, 0})), "");
        return;
    }
    for (const FieldSpec* f : required) {
        SCOPED_TRACE(f->name);
        Ptr<ProtocolMessage> m = c().make();
        EXPECT_EQ(parse(*m, message(fullBody(c(), f->tag))), text(c().missing));
        // The failed read kept every other field: writing it back stops at
        // the one that is missing.
        EXPECT_EQ(invalidInputText([&] { encode(*m); }), text(f->writeCheck));
    }
    if (required.size() >= 2) {
        // The first required tag twice does not stand in for the second.
        std::string body = fullBody(c(), required[1]->tag) + fieldWire(*required[0]);
        EXPECT_EQ(parse(*c().make(), message(body)), text(c().missing));
    }
}

// One instance per class index. gtest names allow only letters, digits and underscores, so colons
// are dropped: "ClientsAuthMsg::SqlZqDriverFuncParent" becomes
// "ClientsAuthMsgSqlZqDriverFuncParent".
INSTANTIATE_TEST_SUITE_P(AllClasses, FieldTableTest, testing::Range<size_t>(0, classes().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = classes()[info.param].name;
                             std::string out;
                             for (char ch : name) {
                                 if (ch != ':') out.push_back(ch);
                             }
                             return out;
                         });

// Each non-zero check number may appear only once over all classes and fields, so a table entry
// cannot pass by matching a check that belongs elsewhere. A 0 means no check and is skipped. On a
// clash, emplace hands back the entry already present, and its text names the other holder.
TEST(FieldTableTest, ThirtyClassesWithDistinctCheckTexts) {
    EXPECT_EQ(classes().size(), 30u);
    std::map<int, std::string> seen;
    auto add = [&](int line, const std::string& what) {
        if (line == 0) return;
        auto [it, inserted] = seen.emplace(line, what);
        EXPECT_TRUE(inserted) << what << " shares Clients.pm:" << line << " with " << it->second;
    };
    for (const ClassLayout& c : classes()) {
        add(c.body, std::string(c.name) + " body");
        add(c.unknown, std::string(c.name) + " unknown");
        add(c.leftover, std::string(c.name) + " leftover");
        add(c.missing, std::string(c.name) + " missing");
        for (const FieldSpec& f : c.fields) add(f.writeCheck, std::string(c.name) + "." + f.name);
    }
}

} // namespace
} // namespace queen
} // namespace oxlen
