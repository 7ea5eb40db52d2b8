#include "AimwiseCore/privacy/outbound_title_privacy.h"

#include <gtest/gtest.h>

namespace aimwise {
namespace {

using namespace OutboundTitlePrivacy;

TEST(Outcome, IdentifierBeatsSiteAndFinancialPhrasesBeatNothing) {
    EXPECT_EQ(outcome("Chase - account number 1234567"), Outcome::withheldIdentifier);
    EXPECT_EQ(outcome("Chase.com - Accounts"), Outcome::genericizedFinancial);
    EXPECT_EQ(outcome("Online Banking"), Outcome::genericizedFinancial);
    EXPECT_EQ(outcome("online banking"), Outcome::unchanged);
    EXPECT_EQ(outcome("Visit Summary - MyChart"), Outcome::genericizedMedical);
    EXPECT_EQ(outcome("Quarterly report.docx"), Outcome::unchanged);
    // A host in the title wins over a phrase, even one of the other category.
    EXPECT_EQ(outcome("Wells Fargo article on cvs.com"), Outcome::genericizedMedical);
}

TEST(Outcome, IdentifiersFromTheRedactionPass) {
    EXPECT_EQ(outcome("Receipt 4111 1111 1111 1111"), Outcome::withheldIdentifier);
    EXPECT_EQ(outcome("token ghp_abcdefghijklmnopqrstuvwxyz0123456789"), Outcome::withheldIdentifier);
    // Titles are kept cleaned: the token stands where the identifier was.
    for (const char* kept : {"Receipt [redacted card number]", "Order [identifier withheld]",
                             "[title withheld: contained an identifier]"})
        EXPECT_EQ(outcome(kept), Outcome::withheldIdentifier) << kept;
    EXPECT_EQ(outcome("Receipt [redacted] notes"), Outcome::unchanged);
}

TEST(LabelledValues, NeedFiveNumericCharactersAndNoDate) {
    EXPECT_TRUE(containsIdentifier("Order #112-4567890"));
    EXPECT_TRUE(containsIdentifier("Claim: AB12345"));
    EXPECT_TRUE(containsIdentifier("Patient ID 00012"));
    EXPECT_TRUE(containsIdentifier("MRN 12345"));
    EXPECT_TRUE(containsIdentifier("policy no. X-12-34-5"));
    EXPECT_TRUE(containsIdentifier("Tracking \u2116 12345"));
    EXPECT_FALSE(containsIdentifier("Order 2024"));
    EXPECT_FALSE(containsIdentifier("Invoice 2024-05"));
    EXPECT_FALSE(containsIdentifier("Invoice 2024-05-17"));
    EXPECT_FALSE(containsIdentifier("Case 1234"));
    EXPECT_FALSE(containsIdentifier("reorder 123456"));
}

TEST(LabelledValues, OnlyAnUpperCaseIDLabels) {
    EXPECT_TRUE(containsIdentifier("ID: 123456"));
    EXPECT_TRUE(containsIdentifier("Id 123456"));
    EXPECT_FALSE(containsIdentifier("id 123456"));
    EXPECT_FALSE(containsIdentifier("UUID 123456"));
}

TEST(MaskedTails, BankStyleLastFourDigits) {
    for (const char* text : {"Checking ****1234", "Card \u2022\u2022\u2022\u2022 5678", "xxxx9012", "Visa (...4321)",
                             "Card (\u2026 4321)", "Account ending in 6789", "card ENDS IN 1111", "Acct ending 4821\u2026",
                             "card ends with 4321"})
        EXPECT_TRUE(containsIdentifier(text)) << text;
    for (const char* text : {"Statement ending in 2024", "ending in 1999", "**12345", "box1234",
                             "ends in 123", "Card ****12345", "Acct ending 2024", "Quarter ending 4821"})
        EXPECT_FALSE(containsIdentifier(text)) << text;
}

TEST(LongDigitRuns, TenOrMoreDigitsStandingAlone) {
    EXPECT_TRUE(containsIdentifier("call 4155550132 back"));
    EXPECT_FALSE(containsIdentifier("call 415555013 back"));
    EXPECT_FALSE(containsIdentifier("v1.4155550132"));
    EXPECT_FALSE(containsIdentifier("4155550132-1"));
    EXPECT_FALSE(containsIdentifier("A4155550132"));
    // Full-width digits are folded before the patterns look.
    EXPECT_TRUE(containsIdentifier("\uFF14\uFF11\uFF15\uFF15\uFF15\uFF15\uFF10\uFF11\uFF13\uFF12"));
}

TEST(Sanitize, TokensForEachOutcomeAndTheTitleOtherwise) {
    EXPECT_EQ(sanitize("Account ending in 6789 - Chase"), "[title withheld: contained an identifier]");
    EXPECT_EQ(sanitize("PayPal: Summary"), "[banking or other financial site]");
    EXPECT_EQ(sanitize("Labcorp Patient"), "[medical or health site]");
    EXPECT_EQ(sanitize("Inbox (3)"), "Inbox (3)");
    EXPECT_EQ(sanitize(std::optional<std::string>()), std::nullopt);
    EXPECT_EQ(sanitize(std::optional<std::string>("Inbox")), std::optional<std::string>("Inbox"));
    EXPECT_EQ(genericToken(SensitiveSites::Category::financial), "[banking or other financial site]");
    EXPECT_EQ(genericToken(SensitiveSites::Category::medical), "[medical or health site]");
}

TEST(RedactIdentifierValues, ReplacesValuesAndKeepsTheirLabels) {
    EXPECT_EQ(redactIdentifierValues("You were on order #112-4567890 and claim 9876543."),
              "You were on order #[identifier withheld] and claim [identifier withheld].");
    EXPECT_EQ(redactIdentifierValues("the card ****1234 page"), "the card [identifier withheld] page");
    EXPECT_EQ(redactIdentifierValues("ID 12345 and ID 67890"), "ID [identifier withheld] and ID [identifier withheld]");
    EXPECT_EQ(redactIdentifierValues("in 2024 order 2024 of 12345"), "in 2024 order 2024 of 12345");
}

TEST(PlaceholderCounts, CountsTokensAndSummarisesByRawValue) {
    std::string text = "[medical or health site] then [title withheld: contained an identifier] and "
                       "[medical or health site]";
    auto counts = placeholderCounts(text);
    EXPECT_EQ(counts, (std::map<Outcome, int64_t>{{Outcome::withheldIdentifier, 1}, {Outcome::genericizedMedical, 2}}));
    EXPECT_EQ(summary(counts), "genericized_medical x2, withheld_identifier x1");
    EXPECT_TRUE(placeholderCounts("plain").empty());
    EXPECT_EQ(summary({}), "");
}

}  // namespace
}  // namespace aimwise
