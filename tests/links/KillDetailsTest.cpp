/*
 * Checks how DescribeKill turns a killmail, a table of names and the player's identity into the
 * kind, victim, history name and summary of a kill. The helpers build their input in memory, so
 * nothing is asked of ESI. A table of attackers and identities covers the choice of the kind; the
 * tests after it compare the texts, the result of a failed look-up and the list of ids whose names
 * are needed.
 */
#include "links/KillDetails.h"

#include <gtest/gtest.h>

namespace vrk {
namespace {

// Killmail() below takes its id from here, so the link and the killmail belong together.
const TKillLink kLink{77, "0123456789abcdef0123456789abcdef01234567"};

constexpr std::uint64_t kMyCorp = 98000001, kMyAlliance = 99000001, kTheirCorp = 98000002,
                        kNpcCorp = 1000125, kFaction = 500021, kPilot = 2200000000,
                        kAttacker = 90000001, kRifter = 587, kTower = 16213, kSystem = 30000142;

TNameTable Names() {
    TNameTable names;
    // The blanks around the name are on purpose: they must not hinder the comparison with the
    // player's corporation, yet the summary shows them as they are.
    names.Add(kMyCorp, "  My Corp ");
    names.Add(kMyAlliance, "My Alliance");
    names.Add(kTheirCorp, "Their Corp");
    names.Add(kNpcCorp, "CONCORD");
    names.Add(kFaction, "Drifters");
    names.Add(kPilot, "Some Pilot");
    names.Add(kAttacker, "Attacker One");
    names.Add(kRifter, "Rifter");
    names.Add(kTower, "Control Tower");
    names.Add(kSystem, "Jita");
    return names;
}

// The character id is what makes this attacker a player, whatever the corporation is.
TKillmailAttacker Pilot(std::uint64_t corp, bool finalBlow = false) {
    TKillmailAttacker a;
    a.CharacterId = kAttacker;
    a.CorporationId = corp;
    a.ShipTypeId = kRifter;
    a.FinalBlow = finalBlow;
    return a;
}

// CharacterId stays empty. Structures and guns of players look like this as well, so the
// corporation or faction has to tell whether it is an NPC.
TKillmailAttacker Npc(std::optional<std::uint64_t> corp, std::optional<std::uint64_t> faction) {
    TKillmailAttacker a;
    a.CorporationId = corp;
    a.FactionId = faction;
    a.ShipTypeId = kRifter;
    return a;
}

// The victim is a pilot in a Rifter unless a test changes that; only the corporation, alliance and
// attackers differ from case to case.
TKillmail Killmail(std::optional<std::uint64_t> corp, std::optional<std::uint64_t> alliance,
                   std::vector<TKillmailAttacker> attackers) {
    TKillmail km;
    km.KillmailId = kLink.Id;
    km.Time = {2024, 1, 2, 3, 4, 5};
    km.SolarSystemId = kSystem;
    km.Victim.CharacterId = kPilot;
    km.Victim.CorporationId = corp;
    km.Victim.AllianceId = alliance;
    km.Victim.ShipTypeId = kRifter;
    km.Attackers = std::move(attackers);
    return km;
}

struct KindCase {
    const char* Name;
    TKillmail Killmail;
    TIdentity Identity;
    TKillMailKind Kind;
};

class KindDecision : public testing::TestWithParam<KindCase> {};

TEST_P(KindDecision, AsTheTextParserWouldDecide) {
    const auto d = DescribeKill(kLink, GetParam().Killmail, Names(), GetParam().Identity);
    EXPECT_TRUE(d.Success);
    EXPECT_EQ(d.Kind, GetParam().Kind);
}

// In capitals, while the table has "  My Corp ", so a match needs both the trimming and the
// folding of case.
const TIdentity kMe{"MY CORP", "", ""};

// A kill is a loss if the victim's corporation or alliance is the player's, and otherwise mkKill.
// A loss is mkNpcLoose only when no attacker is a pilot or belongs to a player corporation: one
// gun of kTheirCorp, or one pilot within an NPC corporation, makes it mkLoose. An id without a
// name never matches, not even when the settings hold the same digits, "123456".
INSTANTIATE_TEST_SUITE_P(
    Table, KindDecision,
    testing::Values(
        KindCase{"Kill", Killmail(kTheirCorp, std::nullopt, {Pilot(kMyCorp)}), kMe, mkKill},
        // The kill's names are trimmed and folded, the player's only folded.
        KindCase{"LossByCorporation", Killmail(kMyCorp, std::nullopt, {Pilot(kTheirCorp)}), kMe,
                 mkLoose},
        KindCase{"TrailingBlankInSettingsNeverMatches",
                 Killmail(kMyCorp, std::nullopt, {Pilot(kTheirCorp)}),
                 {"my corp ", "", ""},
                 mkKill},
        KindCase{"LossByAlliance",
                 Killmail(kTheirCorp, kMyAlliance, {Pilot(kTheirCorp)}),
                 {"", "my alliance", ""},
                 mkLoose},
        // No alliance and none configured: an empty name is nobody's.
        KindCase{"NoAllianceIsNotTheEmptyAlliance",
                 Killmail(kTheirCorp, std::nullopt, {Pilot(kTheirCorp)}),
                 {"x", "", ""},
                 mkKill},
        KindCase{"UnresolvedCorporationIsNotMine",
                 Killmail(123456, std::nullopt, {Pilot(kTheirCorp)}),
                 {"123456", "", ""},
                 mkKill},
        KindCase{"NpcLossToConcordAndDrifters",
                 Killmail(kMyCorp, std::nullopt,
                          {Npc(kNpcCorp, std::nullopt), Npc(std::nullopt, kFaction)}),
                 kMe, mkNpcLoose},
        KindCase{"PlayerTowerGunsAreNoNpc",
                 Killmail(kMyCorp, std::nullopt,
                          {Npc(kNpcCorp, std::nullopt), Npc(kTheirCorp, std::nullopt)}),
                 kMe, mkLoose},
        KindCase{"OnePilotAmongNpcs",
                 Killmail(kMyCorp, std::nullopt, {Npc(kNpcCorp, std::nullopt), Pilot(kNpcCorp)}),
                 kMe, mkLoose}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(KillDetails, VictimAndHistoryName) {
    const auto d = DescribeKill(kLink, Killmail(kTheirCorp, std::nullopt, {Pilot(kMyCorp, true)}),
                                Names(), kMe);
    EXPECT_EQ(d.Victim, "Some Pilot");
    EXPECT_EQ(d.HistoryName, "some pilot (2024.01.02 03:04:05)");

    // A structure has no pilot: its type names it.
    TKillmail structure = Killmail(kTheirCorp, std::nullopt, {Pilot(kMyCorp, true)});
    // Without a character id the name is taken from the ship type, here the tower.
    structure.Victim.CharacterId.reset();
    structure.Victim.ShipTypeId = kTower;
    EXPECT_EQ(DescribeKill(kLink, structure, Names(), kMe).HistoryName,
              "control tower (2024.01.02 03:04:05)");

    // A pilot ESI could not name shows as the number.
    TKillmail unnamed = Killmail(kTheirCorp, std::nullopt, {});
    // This id is missing from Names() on purpose. The killmail also has no attackers, which must
    // do no harm.
    unnamed.Victim.CharacterId = 2100000123;
    EXPECT_EQ(DescribeKill(kLink, unnamed, Names(), kMe).Victim, "2100000123");
}

TEST(KillDetails, SummaryNamesFinalBlowFirstAndCountsTheRest) {
    // The pilot with the final blow is added last, behind 14 NPCs, and must still be listed first.
    // Of the 15 attackers ten get a line, that pilot and nine Drifters, which leaves the "and 5
    // more" checked at the end.
    std::vector<TKillmailAttacker> attackers(14, Npc(std::nullopt, kFaction));
    attackers.push_back(Pilot(kMyCorp, true));
    TKillmail km = Killmail(kTheirCorp, std::nullopt, attackers);
    km.DamageTaken = 1234;
    const std::string summary = DescribeKill(kLink, km, Names(), kMe).Summary;
    // Compares everything up to the first NPC line, so the order of the lines and their CR LF ends
    // are fixed here.
    EXPECT_EQ(summary.substr(0, summary.find("  Drifters")),
              "Time: 2024.01.02 03:04:05\r\nVictim: Some Pilot\r\nCorporation: Their Corp\r\n"
              "Ship: Rifter\r\nSystem: Jita\r\nDamage taken: 1234\r\nAttackers: 15\r\n"
              "  Attacker One (  My Corp ), Rifter (final blow)\r\n");
    EXPECT_NE(summary.find("  Drifters, Rifter\r\n"), std::string::npos);
    EXPECT_NE(summary.find("  and 5 more\r\n"), std::string::npos);
}

TEST(KillDetails, FailedLookUpIsNamedByItsId) {
    // No killmail was read, so the id from the link is all there is for a name. The reason is
    // passed on unchanged and the summary stays empty.
    const auto d = FailedLookUp(kLink, "ESI answered 404");
    EXPECT_FALSE(d.Success);
    EXPECT_EQ(d.Kind, mkInvalid);
    EXPECT_EQ(d.HistoryName, "kill 77");
    EXPECT_EQ(d.Error, "ESI answered 404");
    EXPECT_TRUE(d.Summary.empty());
}

TEST(IdsToResolve, EveryPartyIdOnceAndNothingElse) {
    // The Rifter occurs three times and kMyCorp twice, but each is listed once. The expected list
    // runs in ascending order, from 587 up to 2200000000, and the comparison depends on that
    // order.
    TKillmail km = Killmail(kMyCorp, kMyAlliance, {Pilot(kMyCorp), Npc(kNpcCorp, kFaction)});
    EXPECT_EQ(IdsToResolve(km),
              (std::vector<std::uint64_t>{kRifter, kFaction, kNpcCorp, kSystem, kAttacker, kMyCorp,
                                          kMyAlliance, kPilot}));
}

} // namespace
} // namespace vrk
