; Vorkal killboard template: killboards that take a kill mail at <board address>/post.php
; in the field "mail", together with a posting key in the field "key" that the board's
; administrator hands out. If your board of this kind answers with other texts than those
; under [status], copy this file, give it a description of its own and put your board's
; texts there (look at the pages Vorkal keeps in the folder Unknown to find them).
;
; Killboard variables: board (the address in front of /post.php) and key.
;
; The header's first line is never sent. Content-Length is left to the HTTP client, which
; always sends the body's true length; "Expect:" with no value keeps the client from waiting
; for the server's go-ahead before it sends a long mail, which some servers answer badly.

[main]
description=Killboard with posting key (post.php)
host=%board%^/post.php
header=POST %host%|Content-Type: application/x-www-form-urlencoded|Accept: text/html, text/plain|Expect:
template=action=%action%&key=%key%&client=%client%&mail=%killmail%

[constants]
action=post
client=Vorkal

[status]
success_text=Kill mail accepted
double_post=Kill mail already posted
invalid_password=Invalid posting key
invalid_mail=Kill mail could not be read

[empty_environments_hint]
1033=Set board= to the board's address in front of /post.php (for example board=http://kb.example.org) and key= to the posting key the board's administrator gave you. Type the key in its field as it is (only the variables text needs & + % = ^ written as %26 %2B %25 %3D %5E). The names action and client are fixed by this template.
1049=Укажите board= адрес киллборда перед /post.php (например, board=http://kb.example.org) и key= ключ для отправки, который выдал администратор борда. В поле ключ вводите как есть (лишь в тексте переменных & + % = ^ пишутся как %26 %2B %25 %3D %5E). Имена action и client заняты самим шаблоном.

[copyright]
version=1.0
author=Vorkal developers
