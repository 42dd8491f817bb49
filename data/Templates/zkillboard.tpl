; Vorkal killboard template: zKillboard, which takes kill links only, through its add call
; <board>/api/killmail/add/<id>/<hash>/<delay>/. It answers a kill it takes with JSON that
; holds "status":"success", and "new":false when it had the kill already; an id or hash it
; cannot use gets HTTP 422 and "status":"error", but the 422 "ESI is unavilable atm" (the
; board's spelling) means its ESI is down: try again later. After more than 5 refused posts in
; 24 hours it refuses every post from the address for a day with HTTP 401 "you cannot be
; trusted". A post it cannot finish within about 28 s gets HTTP 408: it has the kill queued.
;
; Killboard variables, both optional: board (default https://zkillboard.com) and delay, 0 to
; 5 (at once, 1, 3, 8, 24 or 72 hours), which holds the kill back before the board shows it
; (default 0). The board keeps the lowest delay it was given for a kill: a lower delay
; shortens one that someone else set.

[main]
description=zKillboard (kill links)

[link]
host=%board%^/api/killmail/add/%kill_id%/%kill_hash%/%delay%/
header=POST %host%|Accept: application/json|Expect:
template=
locked_out=you cannot be trusted
double_post="new":false
success_text="status":"success"
retry_text=ESI is unavilable atm
invalid_mail="status":"error"

[defaults]
board=https://zkillboard.com
delay=0

[empty_environments_hint]
1033=zKillboard takes kill links only, not text kill mails. Nothing needs to be set: board= is https://zkillboard.com unless you give another address, and delay= (0 to 5: at once, 1, 3, 8, 24 or 72 hours; default 0) holds a kill back before the board shows it. The board keeps the lowest delay it is given for a kill: a lower delay shortens one that someone else set.
1049=zKillboard принимает только ссылки на убийства, не тексты. Задавать ничего не нужно: board= по умолчанию https://zkillboard.com, а delay= (от 0 до 5: сразу, 1, 3, 8, 24 или 72 часа; по умолчанию 0) задерживает показ убийства на доске. Доска оставляет наименьшую заданную для убийства задержку: меньшая задержка сокращает ту, что задал кто-то другой.

[copyright]
version=1.1
author=Vorkal developers
