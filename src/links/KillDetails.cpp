/*
 * Turns a looked-up killmail and a table of names into the details the program shows and files:
 * the kind of kill, the victim, the history name and the summary. IdsToResolve gives the ids whose
 * names are wanted; once a TNameTable holds them, DescribeKill judges the victim against the
 * player's identity and builds the texts. FailedLookUp fills the same structure when there is no
 * killmail. Nothing is kept between calls.
 */
#include "links/KillDetails.h"

#include "common/Text.h"

#include <algorithm>
#include <cstdio>

namespace vrk {
namespace {

// The summary names this many attackers at most; the rest are counted.
constexpr std::size_t kAttackersShown = 10;

// Compares by name, not by id. An empty name from ESI is refused, or it would match a side the
// player left empty in the settings.
bool IsPlayers(const std::optional<std::uint64_t>& id, const TNameTable& names,
               const std::string& own) {
    if (!id)
        return false;
    // A name ESI could not give is not the player's.
    const auto name = names.Find(*id);
    // Find is used rather than NameOf, so an id's number is never compared with the player's name.
    if (!name)
        return false;
    const std::string theirs = AsciiLowerCase(Trim(*name));
    return !theirs.empty() && theirs == AsciiLowerCase(own);
}

// Without an id the fallback comes back, empty by default, and AddLine then leaves the line out.
std::string NameOr(const std::optional<std::uint64_t>& id, const TNameTable& names,
                   std::string_view fallback = {}) {
    return id ? names.NameOf(*id) : std::string(fallback);
}

// An attacker without pilot is named by its corporation, else its faction, else its ship.
std::string AttackerName(const TKillmailAttacker& a, const TNameTable& names) {
    for (const auto& id : {a.CharacterId, a.CorporationId, a.FactionId, a.ShipTypeId})
        if (id)
            return names.NameOf(*id);
    // Reached when the attacker has none of the four ids.
    return "unknown";
}

// The corporation goes in brackets only behind a pilot, and the ship only behind another name:
// without those AttackerName has used them already, and they would show twice.
std::string AttackerLine(const TKillmailAttacker& a, const TNameTable& names) {
    std::string line = AttackerName(a, names);
    if (a.CharacterId && a.CorporationId)
        line += " (" + names.NameOf(*a.CorporationId) + ")";
    if (a.ShipTypeId && (a.CharacterId || a.CorporationId || a.FactionId))
        line += ", " + names.NameOf(*a.ShipTypeId);
    return line;
}

void AddLine(std::string& text, std::string_view caption, const std::string& value) {
    if (value.empty())
        return;
    text += caption;
    text += ": ";
    text += value;
    text += "\r\n";
}

std::string Summary(const TKillmail& km, const std::string& victim, const TNameTable& names) {
    std::string text;
    AddLine(text, "Time", FormatKillTime(km.Time));
    AddLine(text, "Victim", victim);
    AddLine(text, "Corporation", NameOr(km.Victim.CorporationId, names));
    AddLine(text, "Alliance", NameOr(km.Victim.AllianceId, names));
    AddLine(text, "Faction", NameOr(km.Victim.FactionId, names));
    AddLine(text, "Ship", NameOr(km.Victim.ShipTypeId, names));
    AddLine(text, "System", names.NameOf(km.SolarSystemId));
    AddLine(text, "Damage taken", std::to_string(km.DamageTaken));
    AddLine(text, "Attackers", std::to_string(km.Attackers.size()));

    // The final blow first, then the others in the order of the killmail.
    std::vector<const TKillmailAttacker*> order;
    // The pointers lead into km.Attackers, so sorting copies no attacker and leaves the killmail's
    // own order alone.
    for (const auto& a : km.Attackers)
        order.push_back(&a);
    std::stable_partition(order.begin(), order.end(),
                          [](const TKillmailAttacker* a) { return a->FinalBlow; });
    const std::size_t shown = std::min(order.size(), kAttackersShown);
    for (std::size_t i = 0; i < shown; ++i)
        text += "  " + AttackerLine(*order[i], names) +
                (order[i]->FinalBlow ? " (final blow)" : "") + "\r\n";
    // With 13 attackers ten are listed and this line says "and 3 more".
    if (order.size() > shown)
        text += "  and " + std::to_string(order.size() - shown) + " more\r\n";
    return text;
}

} // namespace

std::optional<std::string> TNameTable::Find(std::uint64_t id) const {
    const auto it = names_.find(id);
    if (it == names_.end())
        return std::nullopt;
    return it->second;
}

// For display: an unknown id 98000001 shows as "98000001".
std::string TNameTable::NameOf(std::uint64_t id) const {
    return Find(id).value_or(std::to_string(id));
}

// A pilot settles it first, whatever the corporation. Both ends of the range count: 1999999 is an
// NPC corporation, 2000000 is not.
bool IsNpcAttacker(const TKillmailAttacker& a) {
    if (a.CharacterId)
        return false;
    return !a.CorporationId ||
           (*a.CorporationId >= kFirstNpcCorporation && *a.CorporationId <= kLastNpcCorporation);
}

std::vector<std::uint64_t> IdsToResolve(const TKillmail& km) {
    std::vector<std::uint64_t> ids{km.SolarSystemId};
    const auto addParty = [&ids](const TKillmailParty& p) {
        for (const auto& id :
             {p.CharacterId, p.CorporationId, p.AllianceId, p.FactionId, p.ShipTypeId})
            if (id)
                ids.push_back(*id);
    };
    addParty(km.Victim);
    for (const auto& a : km.Attackers)
        addParty(a);
    // Sorted first, because std::unique drops only neighbours that are equal.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::string FormatKillTime(const TKillTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second);
    return text;
}

// One match among corporation, alliance and faction makes it a loss. A loss is an NPC one when no
// attacker fails IsNpcAttacker, which also holds for an empty attacker list; a single player among
// them makes it mkLoose.
TKillLinkDetails DescribeKill(const TKillLink& link, const TKillmail& km, const TNameTable& names,
                              const TIdentity& identity) {
    TKillLinkDetails d;
    d.Link = link;
    d.Success = true;
    const TKillmailParty& v = km.Victim;
    // A structure or a ship without pilot is named by its type.
    d.Victim = v.CharacterId ? names.NameOf(*v.CharacterId) : NameOr(v.ShipTypeId, names);
    d.Ship = NameOr(v.ShipTypeId, names);

    const bool loss = IsPlayers(v.CorporationId, names, identity.Corporation) ||
                      IsPlayers(v.AllianceId, names, identity.Alliance) ||
                      IsPlayers(v.FactionId, names, identity.Faction);
    if (!loss)
        d.Kind = mkKill;
    else if (std::all_of(km.Attackers.begin(), km.Attackers.end(), IsNpcAttacker))
        d.Kind = mkNpcLoose;
    else
        d.Kind = mkLoose;

    d.HistoryName = AsciiLowerCase(d.Victim) + " (" + FormatKillTime(km.Time) + ")";
    d.Summary = Summary(km, d.Victim, names);
    d.Killmail = km;
    return d;
}

// Success and Kind keep their defaults, false and mkInvalid. The id in the history name keeps
// failed look-ups of different kills apart.
TKillLinkDetails FailedLookUp(const TKillLink& link, std::string reason) {
    TKillLinkDetails d;
    d.Link = link;
    d.Error = std::move(reason);
    d.HistoryName = "kill " + std::to_string(link.Id);
    return d;
}

} // namespace vrk
