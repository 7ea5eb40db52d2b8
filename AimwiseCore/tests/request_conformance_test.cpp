#include "AimwiseCore/models/request_conformance.h"

#include <gtest/gtest.h>

#include "AimwiseCore/models/chat_wire.h"
#include "AimwiseCore/models/request_dump.h"
#include "AimwiseCore/models/turn_usage_record.h"
#include "tests/support/temp_dir.h"

namespace aimwise {
namespace {

using RequestConformance::Rule;
using RequestConformance::Violation;

ToolCall call(const std::string& name) { return ToolCall{name, JSONValue::Object{}}; }

std::optional<Violation> violationOf(const std::vector<ChatMessage>& messages,
                                     const std::optional<std::vector<ToolSpec>>& tools = std::nullopt) {
    try {
        RequestConformance::validate(messages, tools);
        return std::nullopt;
    } catch (const Violation& violation) {
        return violation;
    }
}

std::optional<Violation> encodedViolationOf(const nlohmann::ordered_json& encoded) {
    try {
        RequestConformance::validateEncodedOpenAIShape(encoded);
        return std::nullopt;
    } catch (const Violation& violation) {
        return violation;
    }
}

TEST(RequestConformanceValidate, AWellFormedConversationPasses) {
    EXPECT_FALSE(violationOf({ChatMessage::system("a"), ChatMessage::system("b"), ChatMessage::user("u"),
                              ChatMessage::assistant("", std::vector<ToolCall>{call("x"), call("y")}),
                              ChatMessage::toolResult("1", "x"), ChatMessage::toolResult("2", "y"),
                              ChatMessage::assistant("done")}));
}

TEST(RequestConformanceValidate, SystemMustLead) {
    auto violation = violationOf({ChatMessage::system("a"), ChatMessage::user("u"), ChatMessage::system("late")});
    ASSERT_TRUE(violation);
    EXPECT_EQ(violation->description(),
              "request conformance [system_not_first]: system message at index 2; system content must lead the "
              "conversation");
}

TEST(RequestConformanceValidate, ToolMessagesMustAnswerACall) {
    auto orphan = violationOf({ChatMessage::user("u"), ChatMessage::toolResult("r", std::nullopt)});
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->rule(), Rule::orphanToolMessage);
    EXPECT_EQ(orphan->detail(), "tool message at index 1 (name: unnamed) answers no preceding assistant tool call");
    auto wrongName = violationOf({ChatMessage::assistant("", std::vector<ToolCall>{call("x")}),
                                  ChatMessage::toolResult("r", "y")});
    ASSERT_TRUE(wrongName);
    EXPECT_EQ(wrongName->rule(), Rule::orphanToolMessage);
}

TEST(RequestConformanceValidate, EveryCallIsAnsweredBeforeTheConversationGoesOn) {
    auto interrupted = violationOf({ChatMessage::assistant("", std::vector<ToolCall>{call("x"), call("y")}),
                                    ChatMessage::toolResult("1", "x"), ChatMessage::user("next")});
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(interrupted->description(),
              "request conformance [unanswered_tool_call]: assistant message at index 0 called y (call call_0_1) with "
              "no answering tool message; every tool call must be answered before the conversation continues");
    auto trailing = violationOf({ChatMessage::user("u"), ChatMessage::assistant("", std::vector<ToolCall>{call("x")})});
    ASSERT_TRUE(trailing);
    EXPECT_EQ(trailing->rule(), Rule::unansweredToolCall);
}

TEST(RequestConformanceValidate, ToolSchemasMustBeObjectsWithProperties) {
    auto check = [](JSONValue parameters) {
        return violationOf({ChatMessage::user("u")}, std::vector<ToolSpec>{{"t", "d", std::move(parameters)}});
    };
    EXPECT_EQ(check(JSONValue::Array{})->detail(), "tool `t` parameters is not a JSON object");
    EXPECT_EQ(check(JSONValue::Object{{"type", "array"}})->detail(),
              "tool `t` parameters must declare \"type\": \"object\"");
    EXPECT_EQ(check(JSONValue::Object{{"type", "object"}, {"properties", JSONValue::Array{}}})->detail(),
              "tool `t` parameters must carry a `properties` object");
    EXPECT_FALSE(check(JSONValue::Object{{"type", "object"}, {"properties", JSONValue::Object{}}}));
}

TEST(RequestConformanceValidate, ResponseFormatOnlyWhereSchemasAreEnforced) {
    using RequestConformance::SchemaEnforcement;
    EXPECT_NO_THROW(RequestConformance::validateResponseFormat(true, SchemaEnforcement::enforced));
    EXPECT_NO_THROW(RequestConformance::validateResponseFormat(false, SchemaEnforcement::notKnownToEnforce));
    try {
        RequestConformance::validateResponseFormat(true, SchemaEnforcement::notKnownToEnforce);
        FAIL();
    } catch (const Violation& violation) {
        EXPECT_EQ(violation.rule(), Rule::unsupportedResponseFormat);
    }
}

TEST(RequestConformanceValidate, IsSwitchedByItsEnvironmentKey) {
    EXPECT_EQ(RequestConformance::mode({}), RequestConformance::Mode::off);
    EXPECT_EQ(RequestConformance::mode({{"AIMCAP_VALIDATE_REQUESTS", ""}}), RequestConformance::Mode::enforced);
}

TEST(RequestConformanceEncoded, ReverseOrderAnswersPassByNameButNotByPosition) {
    std::vector<ChatMessage> messages{ChatMessage::user("u"),
                                      ChatMessage::assistant("", std::vector<ToolCall>{call("x"), call("y")}),
                                      ChatMessage::toolResult("2", "y"), ChatMessage::toolResult("1", "x")};
    EXPECT_FALSE(violationOf(messages));
    // On the wire the answers carry the ids of the calls they answer, now out of order.
    nlohmann::ordered_json encoded = ChatWire::encodeMessages(messages, ChatWire::Dialect::openRouter);
    encoded[2]["tool_call_id"] = "call_1_1";
    encoded[3]["tool_call_id"] = "call_1_0";
    auto violation = encodedViolationOf(encoded);
    ASSERT_TRUE(violation);
    EXPECT_EQ(violation->description(),
              "request conformance [tool_call_id_mismatch]: encoded tool message at index 2 carries tool_call_id "
              "call_1_1 but is positioned to answer call_1_0");
    EXPECT_FALSE(encodedViolationOf(ChatWire::encodeMessages(messages, ChatWire::Dialect::openRouter)));
}

TEST(RequestConformanceEncoded, QueueDiscipline) {
    using json = nlohmann::ordered_json;
    json orphan = json::array({{{"role", "user"}}, {{"role", "tool"}, {"tool_call_id", "a"}}});
    EXPECT_EQ(encodedViolationOf(orphan)->detail(), "encoded tool message at index 1 answers no pending call");
    json interrupted = json::array({{{"role", "assistant"}, {"tool_calls", json::array({{{"id", "a"}}, {{"id", "b"}}})}},
                                    {{"role", "tool"}, {"tool_call_id", "a"}},
                                    {{"content", "x"}}});
    EXPECT_EQ(encodedViolationOf(interrupted)->detail(),
              "encoded message at index 2 (role: unknown) interrupts 1 unanswered tool call(s)");
    json missingID = json::array({{{"role", "assistant"}, {"tool_calls", json::array({{{"id", "a"}}})}},
                                  {{"role", "tool"}}});
    EXPECT_EQ(encodedViolationOf(missingID)->detail(),
              "encoded tool message at index 1 carries tool_call_id <missing> but is positioned to answer a");
    json trailing = json::array({{{"role", "assistant"}, {"tool_calls", json::array({{{"id", "a"}}, {{"id", "b"}}})}}});
    EXPECT_EQ(encodedViolationOf(trailing)->detail(), "conversation ends with 2 unanswered tool call(s)");
}

// ---- request dumps ----

TEST(RequestDump, WritesTheRequestWithItsSecretsRemoved) {
    testing::TempDir dir;
    const int64_t at = 1763791041123;  // 2025-11-22T05:57:21.123Z
    auto path = RequestDump::write("openrouter", "POST", "https://router.example/v1/chat/completions",
                                   {{"Authorization", "Bearer sk-abcdefghijklmnopqrstuvwxyz"},
                                    {"X-Note", "key sk-abcdefghijklmnop"},
                                    {"Content-Type", "application/json"}},
                                   R"({"messages":[{"content":"my key is sk-0123456789abcdef"}]})", dir / "dumps", at);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "openrouter-2025-11-22T05-57-21-123Z.http");
    std::string text = testing::readFile(*path);
    EXPECT_TRUE(text.starts_with("POST https://router.example/v1/chat/completions HTTP/1.1\r\n"
                                 "Authorization: [redacted]\r\n"))
        << text;
    EXPECT_EQ(text.find("sk-"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n\r\n{\"messages\""), std::string::npos);
    EXPECT_NE(text.find("Content-Type: application/json\r\n"), std::string::npos);
}

TEST(RequestDump, AFailureIsOnlyAWarning) {
    testing::TempDir dir;
    testing::writeFile(dir / "blocker", "a file where the directory should be");
    ::testing::internal::CaptureStderr();
    auto path = RequestDump::write("local", "POST", "http://127.0.0.1:1/", {}, "{}", dir / "blocker" / "dumps", 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(path);
    EXPECT_TRUE(err.starts_with("request dump: could not create ")) << err;
}

TEST(RequestDump, DirectoryOnlyWhenAskedFor) {
    EXPECT_FALSE(RequestDump::directory({}, "/root"));
    EXPECT_EQ(RequestDump::directory({{"AIMCAP_DUMP_REQUESTS", "1"}}, "/root"),
              std::filesystem::path("/root/model-request-dumps"));
    EXPECT_EQ(RequestDump::stamp(-1), "1969-12-31T23-59-59-999Z");
}

// ---- usage records ----

TEST(TurnUsageRecord, RecordsWhatAReplyCostAndReadsItBack) {
    ChatResponse response;
    response.usage = ChatUsage{1200, 80, 1000, 20, 0.0042, 2};
    response.provenance = ChatProvenance{"deepinfra", "gen-9", "deepseek/x", "stop"};
    response.servedByFallback = true;
    auto record = TurnUsageRecord::from(response, "layer3", 1763791041000, "1.2.3");
    ASSERT_TRUE(record);
    JSONValue::Object row = record->encoded();
    EXPECT_EQ(JSONValue(row).serialized(),
              R"({"at_ms":1763791041000,"build_version":"1.2.3","cached_prompt_tokens":1000,"call_count":2,)"
              R"("completion_tokens":80,"cost_usd":0.0042,"generation_id":"gen-9","layer":"layer3",)"
              R"("prompt_tokens":1200,"provider":"deepinfra","reasoning_tokens":20,"served_by_fallback":true,)"
              R"("served_model":"deepseek/x","v":1})");
    EXPECT_EQ(TurnUsageRecord::decode(JSONValue(row)), record);

    testing::TempDir root;
    record->append(root.path());
    record->append(root.path());
    std::string file = testing::readFile(root / "turn-usage.jsonl");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
    EXPECT_EQ(TurnUsageRecord::decode(JSONValue::parse(file.substr(0, file.find('\n')))), record);
}

TEST(TurnUsageRecord, NothingToRecordWithoutUsageAndOptionalKeysStayOut) {
    EXPECT_FALSE(TurnUsageRecord::from(ChatResponse{}, "gate", 1));
    ChatResponse bare;
    bare.usage = ChatUsage{1, 2, std::nullopt, std::nullopt, std::nullopt, 1};
    JSONValue::Object row = TurnUsageRecord::from(bare, "gate", 1)->encoded();
    EXPECT_FALSE(row.contains("cost_usd"));
    EXPECT_FALSE(row.contains("provider"));
    EXPECT_FALSE(TurnUsageRecord::decode(JSONValue::Object{{"v", 1.0}}));
}

TEST(TurnUsageLog, SaysWhenNothingWasReported) {
    EXPECT_EQ(TurnUsageLog::line(std::nullopt),
              "usage: none reported (expected on the local model; on openrouter it means the response carried no "
              "usage block)");
    EXPECT_EQ(TurnUsageLog::line(ChatUsage{200, 10, 50, std::nullopt, 0.5, 1}),
              "usage: prompt=200 (cached 50, 25%) completion=10 calls=1 cost=$0.500000");
}

}  // namespace
}  // namespace aimwise
