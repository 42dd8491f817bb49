/*
 * Checks how ESI's answers are read: ReadKillmail for a killmail, ReadNames for a list of ids and
 * names, ReadEsiError for the text of an error answer. Most killmail tests start from the full
 * sample kStructureKill, which Replaced and NestedItems change in one place, so that a refusal has
 * one known cause. The BadCase table pairs such texts with a part of the reason expected. The
 * first two readers return an empty result on failure and put the reason in the string passed to
 * them, which may be left out.
 */
#include "links/EsiJson.h"

#include <gtest/gtest.h>

#include <string>

namespace vrk {
namespace {

// A structure lost to a wormhole NPC (faction and ship only) and to CONCORD; fields the reader
// does not know, and those that come and go, are there too.
const std::string kStructureKill = R"({
  "killmail_id": 9223372036854775807,
  "killmail_time": "2024-02-29T23:59:58Z",
  "solar_system_id": 31000005,
  "moon_id": 40000001, "war_id": 12,
  "victim": {
    "corporation_id": 98000001, "ship_type_id": 35832, "damage_taken": 120000,
    "position": {"x": 1.5, "y": -2, "z": 3e5},
    "items": [
      {"item_type_id": 1, "flag": 5, "singleton": 0, "quantity_destroyed": 3,
       "items": [{"item_type_id": 2, "flag": 5, "singleton": 0}]},
      {"item_type_id": 3, "flag": 5, "singleton": 0, "quantity_dropped": 1}
    ]
  },
  "attackers": [
    {"faction_id": 500021, "ship_type_id": 30001, "final_blow": true, "damage_done": 100000,
     "security_status": 0},
    {"character_id": 2200000000, "corporation_id": 1000125, "ship_type_id": 3885,
     "final_blow": false, "damage_done": 20000}
  ]
})";

TEST(ReadKillmail, KeepsWhatIsThereAndLeavesOutWhatIsNot) {
    std::string error;
    const auto km = ReadKillmail(kStructureKill, &error);
    ASSERT_TRUE(km) << error;
    // The largest signed 64-bit value must come through exactly; by way of a double it would be
    // rounded.
    EXPECT_EQ(km->KillmailId, 9223372036854775807u);
    EXPECT_EQ(km->Time, (TKillTime{2024, 2, 29, 23, 59, 58}));
    EXPECT_EQ(km->SolarSystemId, 31000005u);
    // A field that is absent stays an empty optional and does not become 0, so that "no pilot" can
    // be told from an id.
    EXPECT_FALSE(km->Victim.CharacterId);
    EXPECT_EQ(km->Victim.CorporationId, 98000001u);
    EXPECT_FALSE(km->Victim.AllianceId);
    EXPECT_EQ(km->Victim.ShipTypeId, 35832u);
    EXPECT_EQ(km->DamageTaken, 120000u);
    // Items inside containers count as well: type 1, type 2 within it, and type 3.
    EXPECT_EQ(km->ItemCount, 3u);
    ASSERT_EQ(km->Attackers.size(), 2u);
    EXPECT_TRUE(km->Attackers[0].FinalBlow);
    EXPECT_FALSE(km->Attackers[0].CharacterId);
    EXPECT_FALSE(km->Attackers[0].CorporationId);
    EXPECT_EQ(km->Attackers[0].FactionId, 500021u);
    // Above 2147483647, so the id would not fit a signed 32-bit integer.
    EXPECT_EQ(km->Attackers[1].CharacterId, 2200000000u);
    EXPECT_EQ(km->Attackers[1].DamageDone, 20000u);
}

TEST(ReadKillmail, MinimalKillmailWithoutItems) {
    // The fraction in "00.5Z" is accepted. "items" may be missing and counts as none, whereas
    // "attackers" may be empty but has to be there.
    const auto km = ReadKillmail(R"({"killmail_id":1,"killmail_time":"2007-06-10T21:24:00.5Z",
        "solar_system_id":30000142,"victim":{"ship_type_id":670},"attackers":[]})");
    ASSERT_TRUE(km);
    EXPECT_EQ(km->ItemCount, 0u);
    EXPECT_TRUE(km->Attackers.empty());
}

// Name becomes part of the test's name, so it may hold only letters and digits and must be unique
// in the table.
struct BadCase {
    std::string Name;
    std::string Json;
    std::string Reason; // a part of the error text
};

// Changes the first occurrence only, so "from" must be long enough to pick the right place:
// "ship_type_id" needs its value 35832 to mean the victim's. It throws when nothing matches,
// because a case whose text stayed unchanged would test nothing.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::logic_error("no " + from);
    return text.replace(at, from.size(), to);
}

// Each round wraps the list in one more item: 0 levels give [], 1 gives
// [{"item_type_id":1,"items":[]}]. So n levels make n + 1 arrays within each other. An item adds
// two levels of JSON, an array and an object, so 16 of them stay below the JSON limit of 64 and
// meet the item limit first.
std::string NestedItems(int levels) {
    std::string items = "[]";
    for (int i = 0; i < levels; ++i)
        items = R"([{"item_type_id":1,"items":)" + items + "}]";
    return Replaced(kStructureKill, R"("damage_taken": 120000,)",
                    R"("damage_taken": 120000, "items": )" + items + ",");
}

class ReadKillmailRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(ReadKillmailRefuses, WithAReason) {
    std::string error;
    EXPECT_FALSE(ReadKillmail(GetParam().Json, &error));
    EXPECT_NE(error.find(GetParam().Reason), std::string::npos) << error;
}

// Some rows fail in a less obvious way. AttackersAsObject is no JSON at all, as the second
// attacker follows without a name. ItemsAsText changes the inner list, hence the path
// "items.items". JsonTooDeep puts 70 arrays into a field the reader does not know, so the depth is
// checked there too. NoLeapDay has the right form, but 2023 had no 29 February.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadKillmailRefuses,
    testing::Values(
        BadCase{"Empty", "", "no valid JSON"},
        BadCase{"Truncated", kStructureKill.substr(0, 100), "no valid JSON"},
        BadCase{"Array", "[1,2]", "not an object"},
        BadCase{"NoId", Replaced(kStructureKill, R"("killmail_id": 9223372036854775807,)", ""),
                "\"killmail_id\" is missing"},
        BadCase{"IdAsText",
                Replaced(kStructureKill, "9223372036854775807", "\"9223372036854775807\""),
                "\"killmail_id\" is not a whole number"},
        BadCase{"NegativeId", Replaced(kStructureKill, "9223372036854775807", "-1"),
                "\"killmail_id\" is not a whole number"},
        BadCase{"FractionalSystem", Replaced(kStructureKill, "31000005", "31000005.5"),
                "\"solar_system_id\" is not a whole number"},
        BadCase{"NoTime",
                Replaced(kStructureKill, R"("killmail_time": "2024-02-29T23:59:58Z",)", ""),
                "\"killmail_time\" is missing"},
        BadCase{"TimeAsNumber", Replaced(kStructureKill, R"("2024-02-29T23:59:58Z")", "20240229"),
                "\"killmail_time\" is not a text"},
        BadCase{"NoLeapDay", Replaced(kStructureKill, "2024-02-29", "2023-02-29"),
                "not a time of the form"},
        BadCase{"NoVictim", Replaced(kStructureKill, R"("victim": {)", R"("loser": {)"),
                "\"victim\" is missing"},
        BadCase{"NoVictimShip", Replaced(kStructureKill, R"("ship_type_id": 35832,)", ""),
                "\"victim.ship_type_id\" is missing"},
        BadCase{"CharacterAsText", Replaced(kStructureKill, "2200000000", "\"2200000000\""),
                "\"attackers.character_id\""},
        BadCase{"FinalBlowAsNumber",
                Replaced(kStructureKill, R"("final_blow": true)", R"("final_blow": 1)"),
                "\"attackers.final_blow\" is not true or false"},
        BadCase{"AttackersAsObject",
                Replaced(kStructureKill, R"("attackers": [)", R"("attackers": {"a":)"),
                "no valid JSON"},
        BadCase{"NoAttackers", Replaced(kStructureKill, R"("attackers")", R"("others")"),
                "\"attackers\" is missing"},
        BadCase{"AttackerNotObject",
                Replaced(kStructureKill, R"("attackers": [)", R"("attackers": [7,)"),
                "an attacker is not an object"},
        BadCase{"ItemsAsText",
                Replaced(kStructureKill, R"("items": [{"item_type_id": 2)",
                         R"("items": "x", "y": [{"item_type_id": 2)"),
                "\"items.items\" is not an array"},
        BadCase{"ItemsTooDeep", NestedItems(16), "deeper than 16"},
        BadCase{"JsonTooDeep",
                Replaced(kStructureKill, R"("position": )",
                         R"("deep": )" + std::string(70, '[') + std::string(70, ']') +
                             R"(, "position": )"),
                "deeper than 64"}),
    [](const auto& info) { return info.param.Name; });

TEST(ReadKillmail, ItemsFifteenLevelsDownAreRead) {
    std::string error;
    // One level less than the ItemsTooDeep row; together they fix the limit from both sides.
    EXPECT_TRUE(ReadKillmail(NestedItems(15), &error)) << error;
}

TEST(ReadKillmail, AnswerOverTheCapIsRefusedUnread) {
    // Valid JSON, padded past the cap with blanks: refused for its size alone.
    std::string huge = kStructureKill;
    // Adding the whole cap to a text that is not empty goes over it, whatever its value is.
    huge.append(kMaxEsiAnswerBytes, ' ');
    std::string error;
    EXPECT_FALSE(ReadKillmail(huge, &error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

TEST(ReadNames, NamesInWindows1251AndTypesChecked) {
    std::string error;
    const auto names = ReadNames(
        R"([{"id":2200000000,"name":"Pilot \u0418\u0432\u0430\u043d","category":"character"},
            {"id":30000142,"name":"Jita","category":"solar_system"},
            {"id":5,"name":"\u65e5\r\nx\u0000"}])",
        &error);
    ASSERT_TRUE(names) << error;
    ASSERT_EQ(names->size(), 3u);
    EXPECT_EQ((*names)[0].Id, 2200000000u);
    EXPECT_EQ((*names)[0].Name, "Pilot \xC8\xE2\xE0\xED");
    EXPECT_EQ((*names)[0].Category, "character");
    EXPECT_EQ((*names)[2].Name, "?  x ");

    // One bad entry refuses the whole list. In order: no array, an id as text, no name, a name as
    // number, a category as number, an entry that is no object, and JSON cut short.
    for (const char* bad :
         {R"({"id":1})", R"([{"id":"1","name":"a"}])", R"([{"id":1}])", R"([{"id":1,"name":7}])",
          R"([{"id":1,"name":"a","category":3}])", R"([1])", "[{"})
        EXPECT_FALSE(ReadNames(bad)) << bad;
}

TEST(ReadEsiError, TextOfAnErrorAnswer) {
    EXPECT_EQ(ReadEsiError(R"({"error":"Ensure all IDs are valid before resolving."})"),
              "Ensure all IDs are valid before resolving.");
    // An answer without a usable text gives an empty string and no failure, so a caller needs
    // something else to show, such as the status.
    EXPECT_EQ(ReadEsiError("<html>"), "");
    EXPECT_EQ(ReadEsiError(R"({"error":5})"), "");
}

} // namespace
} // namespace vrk
