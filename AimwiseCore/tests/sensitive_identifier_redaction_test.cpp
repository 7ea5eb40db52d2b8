#include "AimwiseCore/privacy/sensitive_identifier_redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "AimwiseCore/privacy/icu_regex.h"

namespace aimwise {
namespace {

using SensitiveIdentifierRedaction::redact;
using Scope = SensitiveIdentifierRedaction::Scope;
using Kind = SensitiveIdentifierKind;

std::string lifeLevel(const std::string& text) { return redact(text, Scope::lifeLevel).text; }
std::string outbound(const std::string& text) { return redact(text, Scope::outbound).text; }
RedactionReport reportOf(const std::string& text, Scope scope) { return redact(text, scope).report; }
RedactionReport only(Kind kind, int64_t count = 1) { return RedactionReport({{kind, count}}); }

TEST(CardNumbers, ValidLuhnAndIssuerIsReplacedButOneAlteredDigitStays) {
    EXPECT_EQ(lifeLevel("paid with 5555555555554444 today"), "paid with [redacted card number] today");
    EXPECT_EQ(lifeLevel("paid with 5555555555554445 today"), "paid with 5555555555554445 today");
}

TEST(CardNumbers, RunsThatCannotBeCardsStay) {
    // Luhn-valid, but a single repeated digit is never a real number.
    EXPECT_EQ(lifeLevel("0000 0000 0000 0000"), "0000 0000 0000 0000");
    EXPECT_EQ(lifeLevel("4444444444444444"), "4444444444444444");
    // A leading 4 accepts 13 digits, but a bare run must have 15 or 16.
    EXPECT_EQ(lifeLevel("ref 4222222222222 ok"), "ref 4222222222222 ok");
    // An issuer outside the table.
    EXPECT_EQ(lifeLevel("7111 1111 1111 1114"), "7111 1111 1111 1114");
}

TEST(CardNumbers, EveryLayoutTheDetectorsKnow) {
    // 4-4-4-4-3 (19 digits), 4-6-5, 4-6-4 and a bare 15.
    EXPECT_EQ(lifeLevel("a 4111-1111-1111-1111-003 b"), "a [redacted card number] b");
    EXPECT_EQ(lifeLevel("a 3782 822463 10005 b"), "a [redacted card number] b");
    EXPECT_EQ(lifeLevel("a 3056 930902 5904 b"), "a [redacted card number] b");
    EXPECT_EQ(lifeLevel("a 378282246310005 b"), "a [redacted card number] b");
    // Separators may be doubled and mixed.
    EXPECT_EQ(lifeLevel("a 4111 -1111./1111\t1111 b"), "a [redacted card number] b");
}

TEST(CardNumbers, ALabelGluedToTheDigitsStillNeedsALayoutOrFifteenToSixteenDigits) {
    EXPECT_EQ(lifeLevel("card#4111111111111111"), "card#[redacted card number]");
    EXPECT_EQ(lifeLevel("Card No.4111 1111 1111 1111 003"), "Card No.[redacted card number]");
    EXPECT_EQ(lifeLevel("VISA4111-1111-1111-1111"), "VISA[redacted card number]");
    // An unseparated run of 19 is refused even after a label.
    EXPECT_EQ(lifeLevel("Visa4111111111111111003"), "Visa4111111111111111003");
    EXPECT_EQ(lifeLevel("x4111111111111111"), "x4111111111111111");
}

TEST(CardNumbers, BoundariesKeepNumbersThatArePartOfSomethingElse) {
    EXPECT_EQ(lifeLevel("id4111111111111111"), "id4111111111111111");
    EXPECT_EQ(lifeLevel("v1.4111111111111111"), "v1.4111111111111111");
    EXPECT_EQ(lifeLevel("4111111111111111-2"), "4111111111111111-2");
    EXPECT_EQ(lifeLevel("4111111111111111.5"), "4111111111111111.5");
    EXPECT_EQ(lifeLevel("4111111111111111, then"), "[redacted card number], then");
    // Serialised text whose line breaks arrived as backslash sequences.
    EXPECT_EQ(lifeLevel("total\\n4111111111111111\\tok"), "total\\n[redacted card number]\\tok");
}

TEST(CardNumbers, LookAlikeDigitsAreMatchedAndTheirOwnRangeIsReplaced) {
    const std::string fullWidth = "\uFF14\uFF11\uFF11\uFF11\u3000\uFF11\uFF11\uFF11\uFF11\u3000"
                                  "\uFF11\uFF11\uFF11\uFF11\u3000\uFF11\uFF11\uFF11\uFF11";
    EXPECT_EQ(lifeLevel("カード " + fullWidth + " です"), "カード [redacted card number] です");
    const std::string arabicIndic = "\u0664\u0661\u0661\u0661\u0661\u0661\u0661\u0661"
                                    "\u0661\u0661\u0661\u0661\u0661\u0661\u0661\u0661";
    EXPECT_EQ(lifeLevel("رقم " + arabicIndic), "رقم [redacted card number]");
}

TEST(CardNumbers, DigitsSplitByAnInvisibleCharacterInsideAGroupOrBetweenGroupsAreFound) {
    for (const char* hidden : {"4111 11\u200B11 1111 1111", "4111\u200B1111 1111 1111", "41111111\u2060111111\u200D11"})
        EXPECT_EQ(lifeLevel(std::string("n ") + hidden + " x"), "n [redacted card number] x") << hidden;
    // One between a word and a number is not inside the number and stays.
    EXPECT_EQ(lifeLevel("see\u200B 4111111111111111"), "see\u200B [redacted card number]");
}

TEST(CardNumbers, AHiddenNumberIsFoundEvenWhenAPlainOneWasReplacedFirst) {
    EXPECT_EQ(lifeLevel("4111111111111111 and 5555\u200B555555554444"),
              "[redacted card number] and [redacted card number]");
    EXPECT_EQ(reportOf("4111111111111111 and 5555\u200B555555554444", Scope::lifeLevel),
              only(Kind::cardNumber, 2));
}

TEST(SocialSecurityNumbers, BareAndLabelledForms) {
    EXPECT_EQ(lifeLevel("SSN: 123-45-6789."), "SSN: [redacted SSN].");
    EXPECT_EQ(lifeLevel("ssn is 123456789"), "ssn is [redacted SSN]");
    EXPECT_EQ(lifeLevel("Social Security No. 123 45 6789"), "Social Security No. [redacted SSN]");
    EXPECT_EQ(lifeLevel("SS# 123.45.6789"), "SS# [redacted SSN]");
    EXPECT_EQ(lifeLevel("ssn:\\n123-45-6789"), "ssn:\\n[redacted SSN]");
    EXPECT_EQ(lifeLevel("on file 123-45-6789 ok"), "on file [redacted SSN] ok");
}

TEST(SocialSecurityNumbers, ImpossibleNumbersStay) {
    for (const char* text : {"SSN 000-12-3456", "SSN 666-12-3456", "SSN 900-12-3456", "SSN 123-00-4567",
                             "SSN 123-45-0000", "123-45-67890", "1123-45-6789", "x123-45-6789",
                             "123-45-6789-1", "123-45-6789.5", "v1.123-45-6789", "file 000 45 6789",
                             "call 12 123 45 6789", "123 45 6789 12"})
        EXPECT_EQ(lifeLevel(text), text) << text;
}

TEST(SocialSecurityNumbers, TaxpayerNumbersAreReportedAsSSN) {
    EXPECT_EQ(lifeLevel("ITIN: 912 70 1234"), "ITIN: [redacted SSN]");
    EXPECT_EQ(lifeLevel("itin number 912701234"), "itin number [redacted SSN]");
    EXPECT_EQ(lifeLevel("ITIN 912-49-1234"), "ITIN 912-49-1234");
    EXPECT_EQ(reportOf("on file 912-93-1234", Scope::lifeLevel), RedactionReport());
    EXPECT_EQ(reportOf("on file 912-94-1234", Scope::lifeLevel), only(Kind::ssn));
}

TEST(DetectorOrder, AStrongerDetectorClaimsABareThreeTwoFourNumberBeforeTheSSNCheck) {
    EXPECT_EQ(reportOf("account number: 123-45-6789", Scope::lifeLevel), only(Kind::bankAccountNumber));
    // An ITIN is tried before the account detector, so it keeps its own kind.
    EXPECT_EQ(reportOf("account number: 912-70-1234", Scope::lifeLevel), only(Kind::ssn));
    // Once replaced, a value is invisible to every later detector.
    EXPECT_EQ(lifeLevel("account number: 123-45-6789"), "account number: [redacted bank account number]");
}

TEST(RoutingNumbers, TheLabelStaysAndTheDigitsGo) {
    EXPECT_EQ(lifeLevel("routing number 021000021"), "routing number [redacted routing number]");
    EXPECT_EQ(lifeLevel("ABA: 011-000-015"), "ABA: [redacted routing number]");
    EXPECT_EQ(lifeLevel("RTN #\\n 121 000 358"), "RTN #\\n [redacted routing number]");
    EXPECT_EQ(reportOf("Transit no. 021000021", Scope::lifeLevel), only(Kind::bankRoutingNumber));
}

TEST(RoutingNumbers, WrongChecksumPrefixOrAnUnlabelledNumberStays) {
    for (const char* text : {"routing number 021000022", "routing number 131000021", "routing 000000000",
                             "pay 021000021 now", "routing 0210000211"})
        EXPECT_EQ(lifeLevel(text), text) << text;
}

TEST(AccountNumbers, LabelledValuesOfSixToSeventeenDigits) {
    EXPECT_EQ(lifeLevel("Checking account 12345678"), "Checking account [redacted bank account number]");
    EXPECT_EQ(lifeLevel("Acct. No. 12 3456 7890"), "Acct. No. [redacted bank account number]");
    EXPECT_EQ(lifeLevel("account: 00123456"), "account: [redacted bank account number]");
    for (const char* text : {"account number 2024-01-15", "account number 12345", "account 12345678",
                             "account number 123456789012345678", "account number 12345678x",
                             "account number 12345678.5"})
        EXPECT_EQ(lifeLevel(text), text) << text;
}

TEST(IBANs, CompactAndGroupedWithCheckDigits) {
    EXPECT_EQ(lifeLevel("IBAN DE89370400440532013000 ok"), "IBAN [redacted bank account number] ok");
    EXPECT_EQ(lifeLevel("to GB82 WEST 1234 5698 7654 32."), "to [redacted bank account number].");
    EXPECT_EQ(lifeLevel("NO9386011117947"), "[redacted bank account number]");
    EXPECT_EQ(lifeLevel("IBAN DE89370400440532013001 ok"), "IBAN DE89370400440532013001 ok");
    EXPECT_EQ(lifeLevel("IBAN XX89370400440532013000 ok"), "IBAN XX89370400440532013000 ok");
}

TEST(RefusedMatches, AShorterValidValueFromTheSameStartIsStillFound) {
    // The pattern swallows "BIC" as a last group; the IBAN without it is valid and must go.
    EXPECT_EQ(lifeLevel("IBAN BE68 5390 0754 7034 BIC GEBABEBB"),
              "IBAN [redacted bank account number] BIC GEBABEBB");
    EXPECT_EQ(lifeLevel("IBAN BE68 5390 0754 7035 BIC GEBABEBB"), "IBAN BE68 5390 0754 7035 BIC GEBABEBB");
    // Shorter candidates still respect the look-arounds: no part of a date becomes an account number.
    EXPECT_EQ(lifeLevel("account number 2024-01-15 x"), "account number 2024-01-15 x");
}

TEST(InvisibleCharacters, NoDigitsAreLeftBehindAnInvisibleCharacter) {
    EXPECT_EQ(lifeLevel("account number 123456\u200B7890 ok"), "account number [redacted bank account number] ok");
    EXPECT_EQ(lifeLevel("Acct # 1234567\u2060890"), "Acct # [redacted bank account number]");
    // An invisible character that merely ends a value does not hide it.
    EXPECT_EQ(lifeLevel("4111111111111111\u200B5"), "[redacted card number]\u200B5");
}

TEST(Credentials, OnlyTheOutboundScopeRemovesThem) {
    const std::string text = "password: hunter2abc and token ghp_abcdefghijklmnopqrstuvwxyz0123456789";
    EXPECT_EQ(lifeLevel(text), text);
    EXPECT_EQ(outbound(text), "password: [redacted credential] and token [redacted credential]");
    EXPECT_EQ(reportOf(text, Scope::outbound), only(Kind::credential, 2));
}

TEST(Credentials, SkKeysNeedALetterAfterTheirFirstDigit) {
    EXPECT_EQ(outbound("sk-abcdefghijklmnopqrstuvwxyzabcd"), "sk-abcdefghijklmnopqrstuvwxyzabcd");
    EXPECT_EQ(outbound("sk-abcdefghijklmnopqrst1234567890"), "sk-abcdefghijklmnopqrst1234567890");
    EXPECT_EQ(outbound("key sk-proj1a2b3c4d5e6f7g8h9i0j"), "key [redacted credential]");
    // A key wrapped across two lines is still one key.
    EXPECT_EQ(outbound("sk-ab12cd34\nef56gh78 end"), "[redacted credential] end");
}

TEST(Credentials, PrivateKeyBlocksWithOrWithoutTheirEnd) {
    EXPECT_EQ(outbound("a\n-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\nb"),
              "a\n[redacted credential]\nb");
    EXPECT_EQ(outbound("a\n-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC"),
              "a\n[redacted credential]");
}

TEST(Credentials, TokensByShape) {
    EXPECT_EQ(outbound("AKIAIOSFODNN7EXAMPLE"), "[redacted credential]");
    EXPECT_EQ(outbound("jwt eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.SflKxwRJSMeKKF2QT4"), "jwt [redacted credential]");
    EXPECT_EQ(outbound("Authorization: Bearer abc123def456ghi789jkl0"),
              "Authorization: Bearer [redacted credential]");
    // Letters then only digits is refused on purpose.
    EXPECT_EQ(outbound("Bearer abcdefghij1234567890"), "Bearer abcdefghij1234567890");
    EXPECT_EQ(outbound("Authorization: Basic dXNlcjpwYXNzd29yZA=="), "Authorization: Basic [redacted credential]");
}

TEST(Credentials, SecretFieldValuesNeedANumberAndNoDot) {
    EXPECT_EQ(outbound("password=\"s3cretpass\""), "password=\"[redacted credential]\"");
    EXPECT_EQ(outbound("client_secret: abcd1234efgh"), "client_secret: [redacted credential]");
    EXPECT_EQ(outbound("password: report.2024.pdf"), "password: report.2024.pdf");
    EXPECT_EQ(outbound("password: nodigitshere"), "password: nodigitshere");
    EXPECT_EQ(outbound("mypassword: abcd1234efgh"), "mypassword: abcd1234efgh");
}

TEST(RedactText, TextWithoutIdentifiersIsReturnedAsItWas) {
    for (const char* text : {"", "plain words only", "order 12345 shipped 2024-01-15, call 415-555-0132",
                             "emoji \U0001F600 and \u00BD cup", "mixed \uFF11\uFF12\uFF13 digits"}) {
        EXPECT_EQ(lifeLevel(text), text) << text;
        EXPECT_EQ(outbound(text), text) << text;
    }
}

TEST(RedactText, IllFormedUTF8ComesBackAsReplacementCharacters) {
    EXPECT_EQ(lifeLevel("ab\xFF" "cd"), "ab\uFFFD" "cd");
    EXPECT_EQ(lifeLevel("4111111111111111 \xC3"), "[redacted card number] \uFFFD");
    EXPECT_EQ(outbound("x\xED\xA0\x80y"), "x\uFFFD\uFFFD\uFFFDy");
}

TEST(RedactText, SeveralIdentifiersAreCountedByKind) {
    auto result = redact("SSN 123-45-6789, card 4111111111111111, routing 021000021, again 5555555555554444",
                         Scope::lifeLevel);
    EXPECT_EQ(result.text,
              "SSN [redacted SSN], card [redacted card number], routing [redacted routing number], again "
              "[redacted card number]");
    EXPECT_EQ(result.report.summary(), "bank_routing_number x1, card_number x2, ssn x1");
}

TEST(RedactOptional, AbsentStaysAbsentAndReportsAccumulate) {
    RedactionReport running = only(Kind::ssn);
    EXPECT_EQ(redact(std::optional<std::string>(), Scope::outbound, running), std::nullopt);
    EXPECT_EQ(running, only(Kind::ssn));
    EXPECT_EQ(redact(std::optional<std::string>("SSN 123-45-6789"), Scope::lifeLevel, running),
              std::optional<std::string>("SSN [redacted SSN]"));
    EXPECT_EQ(running, only(Kind::ssn, 2));
}

TEST(RedactionReportSummary, ListsKindsByRawValueAndDropsEmptyCounts) {
    EXPECT_EQ(RedactionReport().summary(), "");
    RedactionReport report({{Kind::ssn, 2}, {Kind::bankRoutingNumber, 1}, {Kind::credential, 0},
                            {Kind::cardNumber, -3}});
    EXPECT_EQ(report.summary(), "bank_routing_number x1, ssn x2");
    EXPECT_EQ(report.counts.size(), 2u);
    auto merged = report.merging(RedactionReport({{Kind::ssn, 1}, {Kind::bankAccountNumber, 4}}));
    EXPECT_EQ(merged.summary(), "bank_account_number x4, bank_routing_number x1, ssn x3");
    EXPECT_EQ(report.summary(), "bank_routing_number x1, ssn x2");
}

TEST(CompiledPatterns, ABrokenPatternStopsTheProcessNamingItsDetector) {
    EXPECT_DEATH(privacy_icu::compileOrAbort("life-level detector 99 (test)", "(unclosed[group"),
                 "life-level detector 99 \\(test\\)");
    // The log scrub leaves a broken pattern out instead.
    EXPECT_EQ(privacy_icu::compileOrNull("(unclosed[group"), nullptr);
}

TEST(CompiledPatterns, SharedAcrossThreadsWithTheSameResults) {
    const std::string text = "SSN 123-45-6789 card 4111 1111 1111 1111 routing 021000021 password: abc12345";
    const RedactionResult expected = redact(text, Scope::outbound);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                auto result = redact(text + std::string(size_t(i % 3), ' '), Scope::outbound);
                if (result.report != expected.report) ++mismatches[size_t(t)];
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace aimwise
