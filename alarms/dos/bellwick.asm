; BELLWICK.COM, the resident appointment alarm, for DOS 3.0 or later on an
; 8086 or better. Every 546 ticks (30 seconds) its check compares the alarm
; block, which another program fills, with the clock and pops the latest
; due alarm up with a two-note tune until Alt+Shift answers it.
;
;   nasm -f bin -I alarms/dos/ alarms/dos/bellwick.asm -o BELLWICK.COM

%define PROG_BELL
%include "core.inc"

%assign BELL_INTERVAL 546              ; 30 seconds
%assign TIME_CELL 21                   ; box row 4: "(" at 20, ")" at 28

core_image
core_resident_code

; The check: the clock once, then the latest due alarm that is not
; answered, again and again while the user answers them.
;   [bp-2] now (CH hour, CL minute as DOS gives them)
;   [bp-4] 1 once the screen under the box is saved
program_check:
        mov ax, 0x2C00
        int 0x21
        push bp
        mov bp, sp
        push cx
        xor ax, ax
        push ax
        mov al, 0x0E
        call set_activity
.scan:  xor si, si                     ; current: none
        mov cx, [BLOCK_CAPACITY]
        cmp cx, 10
        jb .limit
        mov cx, 10                     ; never beyond the table's ten entries
.limit: mov bx, BLOCK_TABLE
        jcxz .scanned
        mov dx, [bp-2]
.entry: mov al, [bx]
        cmp al, 0xFF
        je .scanned                    ; end of the table
        mov ah, [bx+1]
        cmp ah, 0xFF
        je .skip                       ; answered
        cmp al, dh                     ; hour and minute compare signed
        jg .scanned
        jl .due
        cmp ah, dl
        jg .scanned
.due:   mov si, bx
        mov al, 'A'
        call set_activity
.skip:  add bx, ENTRY_BYTES
        loop .entry
.scanned:
        or si, si
        jnz .show
        cmp word [bp-4], 0
        je .end
        call restore_rect
.end:   mov sp, bp
        pop bp
        ret

.show:  mov al, 0x0F
        call set_activity
        cmp word [TEXT_MODE], 0
        je .tune
        push si
        add si, 4
        mov di, TEMPLATES + 2*ROW_BYTES + 2*14
        mov cx, 18
        call copy_chars
        pop si
        push si
        add si, 23
        mov di, TEMPLATES + 3*ROW_BYTES + 2*2
        mov cx, 30
        call copy_chars
        mov si, BLOCK_HEADING
        mov di, TEMPLATES + 1*ROW_BYTES + 2*2
        mov cx, 30
        call copy_chars
        mov ax, [BLOCK_FORMAT]
        mov dx, [bp-2]
        mov di, TEMPLATES + 4*ROW_BYTES + 2*TIME_CELL
        call format_time
        pop si
        cmp word [bp-4], 0
        jne .draw
        call save_rect
        mov word [bp-4], 1
.draw:  call draw_box
.tune:  mov al, 0x10
        call set_activity
        call play_tune
        cmp word [TEXT_MODE], 0
        je .end                        ; stays due, sounds again next time
        call answer_wait
        or ax, ax
        jz .unanswered
        mov byte [si+1], 0xFF
        mov word [SKIP_NEXT], 0
        jmp .scan                      ; the clock is not read again
.unanswered:
        mov word [SKIP_NEXT], 1
        call restore_rect
        jmp .end

; The time of the check in the prompt row: AX the block's time_format, DH
; hour, DL minute, DI the first of the seven cells. Format 1 "0905hrs",
; 2 "09.05  ", anything else " 9:05am".
format_time:
        cmp ax, 1
        je .hrs
        cmp ax, 2
        je .dot
        mov al, dh
        cmp al, 12
        jb .h12
        sub al, 12
.h12:   or al, al
        jnz .hour
        mov al, 12
.hour:  mov ah, 1                      ; a leading zero shows as a space
        call two_digits
        mov al, ':'
        call put_cell
        mov al, dl
        xor ah, ah
        call two_digits
        mov al, 'a'
        cmp dh, 12
        jb .ampm
        mov al, 'p'
.ampm:  call put_cell
        mov al, 'm'
        jmp short put_cell
.hrs:   mov al, dh
        xor ah, ah
        call two_digits
        mov al, dl
        xor ah, ah
        call two_digits
        mov al, 'h'
        call put_cell
        mov al, 'r'
        call put_cell
        mov al, 's'
        jmp short put_cell
.dot:   mov al, dh
        xor ah, ah
        call two_digits
        mov al, '.'
        call put_cell
        mov al, dl
        xor ah, ah
        call two_digits
        mov al, ' '
        call put_cell
        jmp short put_cell

; AL (0..99) as two digits into the cells at DI; AH = 1 shows a leading
; zero as a space.
two_digits:
        push bx
        mov bl, ah
        aam
        add ax, '00'
        cmp bl, 1
        jne .tens
        cmp ah, '0'
        jne .tens
        mov ah, ' '
.tens:  xchg al, ah
        call put_cell
        mov al, ah
        call put_cell
        pop bx
        ret

put_cell:
        stosb
        inc di
        ret

core_install_start

; Installation: version line, the already-loaded test, the options and
; the settings report, then BELLWICK's own settings and the common tail.
install_main:
        mov dx, version_text
        call print
        call already_loaded
        jnc .options
        mov dx, already_text
        call print
        mov al, 0
        jmp exit_with
.options:
        call read_tail
        mov al, 1
        call read_options
        jnc .report
        mov dx, net_error_text
        call print
        mov al, 1
        jmp exit_with
.report:
        call report_options
        mov word [COUNTDOWN], BELL_INTERVAL
        mov word [INTERVAL], BELL_INTERVAL
        call choose_screen
        mov word [IDENT_SHARED], ALARM_BLOCK
        mov ax, 0x6200
        int 0x21
        mov [OWN_PSP], bx
        jmp go_resident

; CF set when the first of 1Ch, 28h and 13h that leads to a handler tag
; leads to a copy named BELLWICK.
already_loaded:
        mov si, probe_vectors
        mov cx, 3
.vector:
        lodsb
        mov ah, 0x35
        int 0x21
        cmp word [es:bx-6], 'SR'
        jne .next
        cmp word [es:bx-4], 'ID'
        jne .next
        mov bx, [es:bx-2]              ; the vector slot
        mov bx, [es:bx+4]              ; the identification record
        lea di, [bx+14]
        mov si, IDENT+14               ; our own name
        mov cx, 8
        repe cmpsb
        push cs
        pop es
        jne .no
        stc
        ret
.next:  loop .vector
        push cs
        pop es
.no:    clc
        ret

core_install_code

probe_vectors:  db 0x1C, 0x28, 0x13
version_text:   db 'BELLWICK Version 1.2 (04/27/89)', 13, 10, '$'
already_text:   db 'BELLWICK already loaded', 13, 10, '$'

core_install_stack
