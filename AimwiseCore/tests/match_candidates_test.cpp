#include "AimwiseCore/privacy/match_candidates.h"

#include <gtest/gtest.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <random>

#include "AimwiseCore/privacy/sensitive_identifier_redaction.h"
#include "tests/support/identifier_generators.h"

namespace aimwise {
namespace {

using Kind = MatchStartRule::Kind;

TEST(CaseFoldList, MatchesICUOverEveryCodePoint) {
    for (UChar32 c = 0x80; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        icu::UnicodeString folded(c);
        folded.foldCase();
        bool reachesASCII = false;
        for (int32_t i = 0; i < folded.length(); ++i) reachesASCII = reachesASCII || folded[i] < 0x80;
        icu::UnicodeSet closure;
        closure.add(c);
        closure.closeOver(USET_CASE_INSENSITIVE);
        for (UChar32 letter = 'A'; letter <= 'z'; ++letter) reachesASCII = reachesASCII || closure.contains(letter);
        EXPECT_EQ(caseFoldsToASCII(char16_t(c)), reachesASCII) << std::hex << c;
    }
}

TEST(StartRules, DigitRunsOfTheRequiredLengthOnly) {
    const std::u16string text = u"a 123-45 1234 x12345 4111111111111111";
    MatchStartIndex index(text);
    EXPECT_EQ(index.starts({Kind::digitRunStarts, {3}, {}}), (std::vector<int32_t>{2}));
    EXPECT_EQ(index.starts({Kind::digitRunStarts, {4, 16}, {}}), (std::vector<int32_t>{9, 21}));
    EXPECT_EQ(index.starts({Kind::everywhere, {}, {}}), std::nullopt);
}

TEST(StartRules, WordsWithAndWithoutCase) {
    const std::u16string text = u"SSN ssn Ssn AKIA akia";
    MatchStartIndex index(text);
    EXPECT_EQ(index.starts({Kind::wordsIgnoringCase, {}, {"ssn"}}), (std::vector<int32_t>{0, 4, 8}));
    EXPECT_EQ(index.starts({Kind::words, {}, {"AKIA"}}), (std::vector<int32_t>{12}));
    // A long s folds to s, so an ASCII search could miss a match: the whole text is scanned instead.
    const std::u16string risky = u"\u017Fsn 123-45-6789";
    EXPECT_EQ(MatchStartIndex(risky).starts({Kind::wordsIgnoringCase, {}, {"ssn"}}), std::nullopt);
}

// Text dense in everything the detectors look for: labels in any case, digit groups, separators of every
// kind, tokens.
std::string denseText(testing::IdentifierRandom& random) {
    static const std::vector<std::string> pieces = {
        "SSN", "ssn:", "ss#", "Social Security No.", "ITIN", "routing number", "ABA", "rtn #", "Transit",
        "account", "Acct.", "bank account", "savings account #", "card", "Card No.", "visa", "Mastercard", "AMEX",
        "discover", "bearer", "Authorization: Basic ", "password=", "api_key:", "client-secret", "sk-", "sk_live_",
        "ghp_", "xoxb-", "AKIA", "eyJ", ".eyJ", "-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----",
        "\\n", "\\t", " ", "  ", "\n", "-", ".", "/", ":", "#", "=", "\"", "is", "\u017F", "\u212A", "\u200B",
        "\uFF14", "\u2013", "\u00A0", "DE", "GB82 WEST", "AB", "x", "Q", "\u00B7", ",", "_", "\u2028", "\u0301",
        "\v", " - ", "\u200B\u200B", "de", "SSN No.", "routing number is:", "Password is ", "bearer: "};
    std::string out;
    int count = random.between(1, 40);
    for (int i = 0; i < count; ++i) {
        if (random.chance(45)) {
            out += random.digits(random.between(1, 17));
        } else {
            out += random.pick(pieces);
        }
    }
    return out;
}

TEST(StartRules, FindExactlyWhatAFullScanFinds) {
    testing::IdentifierRandom random(11);
    int redactedTexts = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        const std::string text = denseText(random);
        for (auto scope : {SensitiveIdentifierRedaction::Scope::lifeLevel, SensitiveIdentifierRedaction::Scope::outbound}) {
            auto fast = SensitiveIdentifierRedaction::redact(text, scope);
            auto full = SensitiveIdentifierRedaction::redactByFullScan(text, scope);
            ASSERT_EQ(fast.text, full.text) << text;
            ASSERT_EQ(fast.report, full.report) << text;
            if (!full.report.empty()) ++redactedTexts;
        }
    }
    // The comparison means something only if plenty of texts had something redacted.
    EXPECT_GT(redactedTexts, 1000);
}

}  // namespace
}  // namespace aimwise
