; Vorkal killboard template: EVE-KILL, which takes kill links only, through its JSON call
; <board>/api/killmail/post with the body {"links":["<link>"]}. The link in the body is built
; here from %kill_id% and %kill_hash% in the form the program gives every link: %kill_link% in
; a body is URL-encoded, which a JSON string is not.
;
; The answer counts the links of the post: "accepted":1 the board queued the kill (it does
; not look it up first), "existing":1 it had it, "rejected":1 its queue failed (try again
; later), "total":0 it could not read the link. An empty body gets HTTP 400.
;
; Killboard variable, optional: board (default https://eve-kill.com).

[main]
description=EVE-KILL (kill links)

[link]
host=%board%^/api/killmail/post
header=POST %host%|Content-Type: application/json|Accept: application/json|Expect:
template={"links":["https://esi.evetech.net/latest/killmails/%kill_id%/%kill_hash%/"]}
double_post="existing":1
success_text="accepted":1
retry_text="rejected":1
invalid_mail="total":0

[defaults]
board=https://eve-kill.com

[empty_environments_hint]
1033=EVE-KILL takes kill links only, not text kill mails. Nothing needs to be set: board= is https://eve-kill.com unless you give another address.
1049=EVE-KILL принимает только ссылки на убийства, не тексты. Задавать ничего не нужно: board= по умолчанию https://eve-kill.com, если не указан другой адрес.

[copyright]
version=1.1
author=Vorkal developers
