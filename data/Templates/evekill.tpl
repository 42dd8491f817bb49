; Vorkal killboard template: EVE-KILL, which takes kill links only, through its JSON call
; <board>/api/killmail/add with the body {"killmail_id":<id>,"hash":"<hash>"}. A kill it takes
; is answered with "success", one it has already with "Killmail already exists".
;
; Killboard variable, optional: board (default https://eve-kill.com).

[main]
description=EVE-KILL (kill links)

[link]
host=%board%^/api/killmail/add
header=POST %host%|Content-Type: application/json|Accept: application/json|Expect:
template={"killmail_id":%kill_id%,"hash":"%kill_hash%"}
success_text="success"
double_post=Killmail already exists

[defaults]
board=https://eve-kill.com

[empty_environments_hint]
1033=EVE-KILL takes kill links only, not text kill mails. Nothing needs to be set: board= is https://eve-kill.com unless you give another address.
1049=EVE-KILL принимает только ссылки на убийства, не тексты. Задавать ничего не нужно: board= по умолчанию https://eve-kill.com, если не указан другой адрес.

[copyright]
version=1.0
author=Vorkal developers
