; Vorkal killboard template: zKillboard, which takes kill links only, through its add call
; <board>/api/killmail/add/<id>/<hash>/<delay>/. It answers a kill it takes with JSON that
; holds "status":"success"; an id or hash it cannot use gets HTTP 422 and "status":"error".
;
; Killboard variables, both optional: board (default https://zkillboard.com) and delay, 0 to
; 5, which holds the kill back that many steps before the board shows it (default 0).

[main]
description=zKillboard (kill links)

[link]
host=%board%^/api/killmail/add/%kill_id%/%kill_hash%/%delay%/
header=POST %host%|Accept: application/json|Expect:
template=
success_text="status":"success"
invalid_mail="status":"error"

[defaults]
board=https://zkillboard.com
delay=0

[empty_environments_hint]
1033=zKillboard takes kill links only, not text kill mails. Nothing needs to be set: board= is https://zkillboard.com unless you give another address, and delay= (0 to 5, default 0) holds a kill back before the board shows it.
1049=zKillboard принимает только ссылки на убийства, не тексты. Задавать ничего не нужно: board= по умолчанию https://zkillboard.com, а delay= (от 0 до 5, по умолчанию 0) задерживает показ убийства на доске.

[copyright]
version=1.0
author=Vorkal developers
