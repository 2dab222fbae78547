; POSTWICK.COM, the resident mail-waiting alarm, for DOS 3.0 or later on an
; 8086 or better. Every few minutes its check tests the user's flag files
; <path><id>.MLW and <path><id>.URG and pops a notice up with a beep until
; Alt+Shift answers it; with a fifth word N it checks once and ends.
;
;   nasm -f bin -I alarms/dos/ alarms/dos/postwick.asm -o POSTWICK.COM

%define PROG_POST
%include "core.inc"

%assign FIRST_COUNTDOWN 36             ; the first check 2 s after going resident
%assign MINUTE_TICKS 1092

core_image
core_resident_code

; The check: the answer flags against the two flag files.
program_check:
        mov dx, MAIL_FILE
        call file_present
        jnz .mail
        xor ax, ax
        mov [MAIL_ANSWERED], ax
        mov [URGENT_ANSWERED], ax
        mov [REMIND_PHASE], ax
        ret
.mail:  cmp word [MAIL_ANSWERED], 1
        jne .notice
        cmp word [URGENT_ANSWERED], 1
        jne .notice
        mov word [URGENT_SHOWING], 0
        mov dx, URGENT_FILE
        call file_present
        jnz .remind
        mov word [URGENT_ANSWERED], 0
        mov word [REMIND_PHASE], 0
        ret
.remind:
        cmp word [REMIND_URGENT], 0
        je .done
        cmp word [REMIND_PHASE], 0
        jne .beep
        mov word [REMIND_PHASE], 1
        ret
.beep:  mov word [REMIND_PHASE], 0
        jmp play_tune

.notice:
        mov word [URGENT_SHOWING], 0
        mov dx, URGENT_FILE
        call file_present
        jz .not_urgent
        mov word [URGENT_SHOWING], 1
        jmp short .show
.not_urgent:
        cmp word [MAIL_ANSWERED], 1
        je .done
.show:  cmp word [TEXT_MODE], 0
        je .sound
        mov di, TEMPLATES + 1*ROW_BYTES + 2
        call clear_inside
        mov si, mail_text
        mov cx, mail_text_end - mail_text
        mov di, TEMPLATES + 1*ROW_BYTES + 2*2
        cmp word [URGENT_SHOWING], 1
        jne .row1
        mov si, urgent_text
        mov cx, urgent_text_end - urgent_text
        mov di, TEMPLATES + 1*ROW_BYTES + 2*3
.row1:  call copy_chars
        mov di, TEMPLATES + 3*ROW_BYTES + 2
        call clear_inside
        call save_rect
        call draw_box
.sound: call play_tune
        cmp word [URGENT_SHOWING], 1
        jne .once
        call play_tune
.once:  cmp word [TEXT_MODE], 0
        je .done
        mov si, press_text
        mov cx, press_text_end - press_text
        mov di, TEMPLATES + 3*ROW_BYTES + 2*3
        call copy_chars
        mov ax, 3
        call draw_row
        call answer_wait
        or ax, ax
        jz .restore
        mov word [MAIL_ANSWERED], 1
        cmp word [URGENT_SHOWING], 1
        jne .restore
        mov word [URGENT_ANSWERED], 1
.restore:
        call restore_rect
.done:  ret

; ZF clear when the file named at DS:DX is there: DOS function 43h answers
; with the carry clear and no critical error was ignored on the way.
file_present:
        mov word [CRIT_SEEN], 0
        mov ax, 0x4300
        int 0x21
        mov ax, 0
        jc .r
        cmp [CRIT_SEEN], ax
        jne .r
        inc ax
.r:     or ax, ax
        ret

; The inside of the template row whose second cell is at DI, blank.
clear_inside:
        mov cx, BOX_CELLS-2
        mov al, ' '
.cell:  stosb
        inc di
        loop .cell
        ret

mail_text:      db 'Mail item received'
mail_text_end:
urgent_text:    db 'URGENT Mail item'
urgent_text_end:
press_text:     db 'Press Alt/Shift'
press_text_end:

core_install_start

; Installation: version line, the positional words and the options, the
; settings report, the box text and file names, then one check and the
; end, or the common tail.
install_main:
        mov dx, version_text
        call print
        call read_tail
        call next_word
        jc .param_error
        mov [path_word], bx
        mov [path_len], cx
        call next_word
        jc .param_error
        mov [id_word], bx
        mov [id_len], cx
        call next_word
        jc .param_error
        mov [interval_word], bx
        mov [interval_len], cx
        ; only a digit says how many minutes (0 is ten)
        mov al, [bx]
        sub al, '0'
        jb .param_error
        cmp al, 9
        ja .param_error
        or al, al
        jnz .minutes
        mov al, 10
.minutes:
        xor ah, ah
        mov dx, MINUTE_TICKS
        mul dx
        mov [INTERVAL], ax
        ; both flag-file names must fit their 128 bytes
        mov ax, [path_len]
        add ax, [id_len]
        add ax, 4
        cmp ax, 127
        ja .param_error
        ; words 4 and 5, unless the options begin there
        mov di, REMIND_URGENT
.yes_no:
        mov dx, si
        call next_word
        jc .from_dx
        cmp byte [bx], '/'
        je .from_bx
        mov al, [bx]
        or al, 0x20
        xor ah, ah
        cmp al, 'y'
        jne .answer
        inc ah
.answer:
        mov al, ah
        cbw
        mov [di], ax
        add di, 2
        cmp di, KEEP_WATCHING
        jbe .yes_no
        jmp short .options
.from_bx:
        mov si, bx
        jmp short .options
.from_dx:
        mov si, dx
.options:
        mov al, 0
        call read_options
        jnc .report
        mov dx, net_error_text
        call print
        jmp short .fail
.param_error:
        mov dx, param_error_text
        call print
.fail:  mov al, 1
        jmp exit_with

.report:
        mov dx, path_text
        mov bx, [path_word]
        mov cx, [path_len]
        call print_line
        mov dx, id_text
        mov bx, [id_word]
        mov cx, [id_len]
        call print_line
        mov dx, interval_text
        mov bx, [interval_word]
        mov cx, [interval_len]
        call print_line
        mov dx, remind_text
        cmp word [REMIND_URGENT], 0
        jne .remind
        mov dx, no_remind_text
.remind:
        call print
        mov dx, monitor_text
        cmp word [KEEP_WATCHING], 0
        jne .monitor
        mov dx, once_text
.monitor:
        call print
        call report_options

        ; "for" and the identifier (12 characters at most) in box row 2
        mov ax, [id_len]
        mov bx, 5
        cmp ax, 8
        ja .for_cell
        mov bx, 8
        sub bx, ax
        shr bx, 1
        add bx, 5
.for_cell:
        shl bx, 1
        lea di, [bx + TEMPLATES + 2*ROW_BYTES]
        mov si, for_text
        mov cx, 4
        call copy_chars
        mov si, [id_word]
        mov cx, [id_len]
        cmp cx, 12
        jbe .shown
        mov cx, 12
.shown: call copy_chars

        mov di, MAIL_FILE
        mov si, mlw_text
        call build_name
        mov di, URGENT_FILE
        mov si, urg_text
        call build_name

        mov word [COUNTDOWN], FIRST_COUNTDOWN
        call choose_screen
        mov ax, 0x6200
        int 0x21
        mov [OWN_PSP], bx
        cmp word [KEEP_WATCHING], 0
        jne .resident
        push cs
        call CHECK_ENTRY
        mov al, 0
        jmp exit_with
.resident:
        jmp go_resident

; DX a "$"-ended text, then the word at BX (length CX) up to a "$" it may
; hold, then CR LF: one line of the report.
print_line:
        call print
        mov si, bx
        mov di, line_buf
        rep movsb
        mov byte [di], '$'
        mov dx, line_buf
        call print
        mov dx, crlf_text
        jmp print

; <path><id> and the 5 bytes at SI (extension and NUL) to DI.
build_name:
        push si
        mov si, [path_word]
        mov cx, [path_len]
        rep movsb
        mov si, [id_word]
        mov cx, [id_len]
        rep movsb
        pop si
        mov cx, 5
        rep movsb
        ret

core_install_code

version_text:     db 'POSTWICK Version 1.2 (03/23/89)', 13, 10, '$'
param_error_text: db 'POSTWICK parameter error', 13, 10, '$'
path_text:        db 'Mail Path:$'
id_text:          db 'Mail ID:$'
interval_text:    db 'Check Interval:$'
remind_text:      db 'POSTWICK will remind you of Urgent mail', 13, 10, '$'
no_remind_text:   db 'POSTWICK will NOT remind you of Urgent mail', 13, 10, '$'
monitor_text:     db 'POSTWICK will continue to monitor mail', 13, 10, '$'
once_text:        db 'POSTWICK will execute one time only', 13, 10, '$'
for_text:         db 'for '
mlw_text:         db '.MLW', 0
urg_text:         db '.URG', 0
path_word:        dw 0
path_len:         dw 0
id_word:          dw 0
id_len:           dw 0
interval_word:    dw 0
interval_len:     dw 0
line_buf:         times 130 db 0

core_install_stack
