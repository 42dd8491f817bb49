; Vorkal killboard template: the common open-source killboard whose post page is
; <board address>/?a=post. Its form takes the fields killmail, password and submit. When it
; takes a mail it redirects to the kill's own page, which lists every involved pilot with
; "Damage done:"; a kill mail itself writes "Damage Done:" and the refusal pages never show
; the lower-case form, so that text marks an accepted mail. ("Involved parties" would not
; do: the refusal of a mail without that header names it.)
;
; Killboard variables: board (the address in front of /?a=post) and password.
;
; The header's first line is never sent. Content-Length is left to the HTTP client, which
; always sends the body's true length; "Expect:" with no value keeps the client from waiting
; for the server's go-ahead before it sends a long mail, which some servers answer badly.

[main]
description=Open-source killboard (?a=post)
host=%board%^/?a=post
header=POST %host%|Content-Type: application/x-www-form-urlencoded|Expect:
template=killmail=%killmail%&password=%password%&submit=Process

[status]
success_text=Damage done:
double_post=That killmail has already been posted
invalid_password=Invalid password for posting a kill mail.
invalid_mail=Killmail is malformed.

[link]
host=%board%^/?a=post
header=POST %host%|Content-Type: application/x-www-form-urlencoded|Expect:
template=crest_url=%kill_link%&password_crest=%password%&submit_crest=Process
success_text=?a=kill_detail&kll_id=
double_post=That killmail has already been posted
invalid_password=Invalid password for posting a CREST link.
invalid_mail=Invalid URL

[empty_environments_hint]
1033=Set board= to the board's address as your browser shows it in front of /?a=post (for example board=http://kb.example.org or board=http://example.org/killboard), and password= to the board's posting password (leave the value empty if the board needs none). Type the password in its field as it is (only the variables text needs & + % = ^ and a space written as %26 %2B %25 %3D %5E and +). The board takes both kill mails and kill links.
1049=Укажите board= адрес киллборда, как браузер показывает его перед /?a=post (например, board=http://kb.example.org или board=http://example.org/killboard), и password= пароль для отправки киллмейлов (оставьте значение пустым, если борду пароль не нужен). В поле пароль вводите как есть (лишь в тексте переменных & + % = ^ и пробел пишутся как %26 %2B %25 %3D %5E и +). Доска принимает и тексты убийств, и ссылки на них.

[copyright]
version=1.0
author=Vorkal developers
