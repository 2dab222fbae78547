; BELLFILL.COM fills the alarm block of a resident BELLWICK the way the
; product's own programs do, so that BELLWICK can be tried without them.
; It finds BELLWICK from vector 1Ch (then 28h, 13h), following each chain
; through the handler tags and vector slots, takes the block's offset from
; the word in front of the identification record, waits while the block's
; in_check word is 1, and writes with interrupts off.
;
; Command tail: items separated by ";":
;   F=n                  time_format (0, 1 or 2)
;   H=text               heading (30 characters at most, longer is cut)
;   HH:MM text1|text2    an alarm (text1 18, text2 30 characters at most);
;                        on a DOS command line, where "|" is a pipe, write
;                        text1~text2 (the first "|" or "~" separates)
;   +                    keep the entries already in the table and add these
; The table is rewritten whole, in time order.
;
;   nasm -f bin alarms/dos/bellfill.asm -o BELLFILL.COM

cpu 8086
org 0                                  ; offsets from the program segment, PSP + 10h

%assign BLOCK_IN_CHECK 0
%assign BLOCK_FORMAT 4
%assign BLOCK_HEADING 6
%assign HEADING_BYTES 30
%assign BLOCK_TABLE 37
%assign ENTRY_BYTES 54
%assign CAPACITY 10
%assign TEXT1 4
%assign TEXT1_BYTES 18
%assign TEXT2 23
%assign TEXT2_BYTES 30
%assign MAX_CHAIN 32                   ; a chain that loops is not followed forever
%assign BUSY_TICKS 20*18

; DOS starts a .COM with CS = DS = the PSP; the far jump makes CS the
; program segment, whatever CS:IP pair the loader chose for the first byte.
start:  mov dx, ds
        mov ax, dx
        add ax, 0x10
        push ax
        mov ax, .go
        push ax
        retf
.go:    cld
        push cs
        pop es
        mov di, bss_start              ; DOS does not clear it
        mov cx, bss_end - bss_start
        xor al, al
        rep stosb
        ; the command tail from the PSP, at most 127 bytes, ends at tail_end
        mov ds, dx
        mov si, 0x81
        mov cl, [0x80]
        xor ch, ch
        cmp cx, 127
        jbe .tail
        mov cx, 127
.tail:  mov di, tail
        rep movsb
        push cs
        pop ds
        mov [tail_end], di
        call parse_tail
        jc .error
        cmp word [new_count], CAPACITY
        jbe .find
        mov si, too_many_text
        jmp short .error
.find:  call find_bellwick
        mov si, not_loaded_text
        jc .error
        mov bx, [es:bx-2]
        mov si, no_block_text
        or bx, bx
        jz .error
        mov [block], bx
        call wait_until_free           ; returns with interrupts off
        mov si, busy_text
        jc .error
        call write_block
        sti
        jc .full
        mov dx, prefix_dollar
        call print
        mov ax, [new_count]
        call print_number
        mov dx, written_text
        call print
        mov al, 0
        jmp short exit
.full:  mov dx, prefix_dollar
        call print
        mov dx, full_text
        call print
        mov ax, [old_count]
        call print_number
        mov dx, full_end_text
        call print
        jmp short fail
.error: ; SI: the message, ended by a NUL; one text, so that a "$" in an
        ; item ends it there as it ends any text of DOS function 09h
        push cs
        pop es
        push si
        mov di, line
        mov si, prefix_text
        call copy_asciiz
        pop si
        call copy_asciiz
        mov si, crlf_text
        call copy_asciiz
        mov byte [di], '$'
        mov dx, line
        call print
fail:   mov al, 1
exit:   mov ah, 0x4C
        int 0x21

print:  mov ah, 0x09
        int 0x21
        ret

; AX (0..65535) in decimal.
print_number:
        mov bx, 10
        xor cx, cx
.split: xor dx, dx
        div bx
        push dx
        inc cx
        or ax, ax
        jnz .split
.out:   pop dx
        add dl, '0'
        mov ah, 0x02
        int 0x21
        loop .out
        ret

; --- the command tail --------------------------------------------------------

; Items from tail to tail_end. CF set with SI at the message for an error.
parse_tail:
        mov si, tail
.item:  mov bx, si                     ; the item runs from BX to the ";"
.find_end:
        cmp si, [tail_end]
        jae .cut
        cmp byte [si], ';'
        je .cut
        inc si
        jmp short .find_end
.cut:   mov dx, si                     ; DX: its end
.trim_front:
        cmp bx, dx
        jae .next
        cmp byte [bx], ' '
        jne .trim_back
        inc bx
        jmp short .trim_front
.trim_back:
        mov di, dx
        cmp byte [di-1], ' '
        jne .trimmed
        dec dx
        jmp short .trim_back
.trimmed:
        push si
        call one_item
        jc .failed
        pop si
.next:  cmp si, [tail_end]
        jae .ok
        inc si                         ; behind the ";"
        jmp short .item
.ok:    clc
        ret
.failed:
        pop bx                         ; the scan's place; SI holds the message
        ret

; One trimmed item from BX to DX (not empty).
one_item:
        mov cx, dx
        sub cx, bx
        cmp cx, 1
        jne .long
        cmp byte [bx], '+'
        jne .long
        mov byte [append], 1
        clc
        ret
.long:  cmp cx, 2
        jb .alarm
        cmp byte [bx+1], '='
        jne .alarm
        mov al, [bx]
        or al, 0x20
        cmp al, 'f'
        je .format
        cmp al, 'h'
        je .heading
        jmp short .alarm
.format:
        mov si, format_text
        cmp cx, 3
        jne .bad
        mov al, [bx+2]
        sub al, '0'
        jb .bad
        cmp al, 2
        ja .bad
        xor ah, ah
        mov [format], ax
        mov byte [set_format], 1
        clc
        ret
.heading:
        ; 30 characters, cut or padded with spaces
        mov byte [set_heading], 1
        lea si, [bx+2]
        mov di, heading
        mov cx, HEADING_BYTES
.hchar: mov al, ' '
        cmp si, dx
        jae .hput
        lodsb
.hput:  stosb
        loop .hchar
        clc
        ret
.alarm: ; HH:MM, then nothing or a space and the texts
        cmp cx, 5
        jb .bad_item
        cmp byte [bx+2], ':'
        jne .bad_item
        mov si, bx
        call two_digits
        jc .bad_item
        cmp al, 23
        ja .bad_item
        mov [hour], al
        lea si, [bx+3]
        call two_digits
        jc .bad_item
        cmp al, 59
        ja .bad_item
        mov ah, [hour]
        cmp cx, 5
        je .entry
        cmp byte [bx+5], ' '
        jne .bad_item
.entry: cmp word [new_count], 2*CAPACITY
        jae .counted                   ; too many: counted, not kept
        push ax
        push dx
        mov ax, ENTRY_BYTES
        mul word [new_count]
        add ax, new_entries
        mov di, ax
        pop dx
        pop ax
        call make_entry
.counted:
        inc word [new_count]
        clc
        ret
.bad_item:
        ; bad item "<item>" (use F=n, H=heading or HH:MM text|text)
        mov di, message
        mov si, bad_text
        call copy_asciiz
        mov si, bx
        mov cx, dx
        sub cx, bx
        rep movsb
        mov si, bad_end_text
        call copy_asciiz
        mov byte [di], 0
        mov si, message
.bad:   stc
        ret

; SI to DI up to the NUL (not copied).
copy_asciiz:
        lodsb
        or al, al
        jz .done
        stosb
        jmp short copy_asciiz
.done:  ret

; AL := the two decimal digits at SI; CF set when they are not digits.
two_digits:
        mov al, [si]
        sub al, '0'
        jb .bad
        cmp al, 9
        ja .bad
        mov cl, 10
        mul cl
        mov cl, [si+1]
        sub cl, '0'
        jb .bad
        cmp cl, 9
        ja .bad
        add al, cl
        mov cx, dx
        sub cx, bx                     ; the item's length again
        clc
        ret
.bad:   stc
        ret

; An entry at DI for AH hour, AL minute, texts from BX+6 to DX: spaces,
; the time, zeros in the bytes BELLWICK does not read, text1 up to "|" or
; "~" (18 at most), text2 behind it (30 at most).
make_entry:
        push di
        push ax
        mov cx, ENTRY_BYTES
        mov al, ' '
        rep stosb
        pop ax
        pop di
        mov [di], ah
        mov [di+1], al
        xor ax, ax
        mov [di+2], ax
        mov [di+22], al
        mov [di+53], al
        lea si, [bx+6]
        push di
        add di, TEXT1
        mov cx, TEXT1_BYTES
        call copy_text
        pop di
        cmp si, dx
        jae .done
        inc si                         ; behind the "|"
        add di, TEXT2
        mov cx, TEXT2_BYTES
        mov byte [bar_ends], 0
        call copy_text
.done:  mov byte [bar_ends], 1
        ret

; At most CX characters from SI to DI, up to DX or (text1) a "|" or "~";
; SI is left at the end of the text.
copy_text:
.char:  cmp si, dx
        jae .done
        cmp byte [bar_ends], 0
        je .take
        cmp byte [si], '|'
        je .done
        cmp byte [si], '~'             ; for DOS, where "|" is a pipe
        je .done
.take:  lodsb
        jcxz .char                     ; cut: read on to the end
        stosb
        dec cx
        jmp short .char
.done:  ret

; --- BELLWICK ---------------------------------------------------------------

; ES:BX := the handler of the first BELLWICK copy found on the chains of
; 1Ch, 28h and 13h; CF set when there is none.
find_bellwick:
        mov si, probe_vectors
.vector:
        lodsb
        or al, al
        jz .none
        mov ah, 0x35
        int 0x21
        mov cx, MAX_CHAIN
.copy:  cmp word [es:bx-6], 'SR'
        jne .vector
        cmp word [es:bx-4], 'ID'
        jne .vector
        mov di, [es:bx-2]              ; the slot
        mov di, [es:di+4]              ; the identification record
        cmp word [es:di], 'PI'
        jne .vector
        cmp word [es:di+2], 'DR'
        jne .vector
        push si
        push di
        add di, 14
        mov si, bellwick_name
        push cx
        mov cx, 8
        repe cmpsb
        pop cx
        pop di
        pop si
        je .found
        mov di, [es:bx-2]
        les bx, [es:di]                ; the next handler of the chain
        loop .copy
        jmp short .vector
.found: mov bx, di                     ; ES:BX+? -> the record
        clc
        ret
.none:  stc
        ret

; Waits while BELLWICK's in_check is 1 (at most BUSY_TICKS ticks); returns
; with interrupts off and CF clear, or CF set when it stays busy.
wait_until_free:
        push ds
        mov ax, 0x40
        mov ds, ax
        mov dx, [0x6C]
        pop ds
        xor cx, cx
.look:  cli
        mov bx, [block]
        cmp word [es:bx+BLOCK_IN_CHECK], 0
        je .free
        sti
        push ds
        mov ax, 0x40
        mov ds, ax
        mov ax, [0x6C]
        pop ds
        cmp ax, dx
        je .look
        mov dx, ax
        inc cx
        cmp cx, BUSY_TICKS
        jbe .look
        stc
        ret
.free:  clc
        ret

; The block's format, heading and table; CF set (table unchanged) when the
; entries in use and the new ones are more than 10.
write_block:
        mov bx, [block]
        cmp byte [set_format], 0
        je .heading
        mov ax, [format]
        mov [es:bx+BLOCK_FORMAT], ax
.heading:
        cmp byte [set_heading], 0
        je .table
        mov si, heading
        lea di, [bx+BLOCK_HEADING]
        mov cx, HEADING_BYTES
        rep movsb
.table: ; the entries in use (with "+") in front of the new ones
        mov di, table
        cmp byte [append], 0
        je .new
        push ds
        push es
        push ds
        push es
        pop ds
        pop es
        lea si, [bx+BLOCK_TABLE]
        xor dx, dx
.old:   cmp dx, CAPACITY
        jae .olds_done
        cmp byte [si], 0xFF
        je .olds_done
        mov cx, ENTRY_BYTES
        rep movsb
        inc dx
        jmp short .old
.olds_done:
        pop es
        pop ds
        mov [old_count], dx
.new:   mov ax, [old_count]
        add ax, [new_count]
        cmp ax, CAPACITY
        ja .full
        mov [all_count], ax
        mov si, new_entries
        mov ax, ENTRY_BYTES
        mul word [new_count]
        mov cx, ax
        push es
        push ds
        pop es
        rep movsb
        pop es
        call sort_table
        ; the table and the end marks (FFh up to the eleventh entry)
        mov bx, [block]
        lea di, [bx+BLOCK_TABLE]
        mov ax, ENTRY_BYTES
        mul word [all_count]
        mov cx, ax
        mov si, table
        rep movsb
        mov ax, CAPACITY+1
        sub ax, [all_count]
        mov cx, ENTRY_BYTES
        mul cx
        mov cx, ax
        mov al, 0xFF
        rep stosb
        clc
        ret
.full:  stc
        ret

; Stable insertion sort of all_count entries of the table by hour, then
; minute (as unsigned bytes: an answered entry, minute FFh, stays behind
; the others of its hour).
sort_table:
        push es
        push ds
        pop es
        mov cx, 1
.outer: cmp cx, [all_count]
        jae .done
        ; entry i = CX into hold, then shift the greater ones up
        mov ax, ENTRY_BYTES
        mul cx
        add ax, table
        mov si, ax
        mov di, hold
        push cx
        mov cx, ENTRY_BYTES
        rep movsb
        pop cx
        mov bx, ax                     ; BX: the place of entry j+1
.inner: cmp bx, table
        je .put
        mov ax, [bx-ENTRY_BYTES]       ; AL hour, AH minute of entry j
        xchg al, ah
        mov dx, [hold]
        xchg dl, dh
        cmp ax, dx
        jbe .put
        lea si, [bx-ENTRY_BYTES]
        mov di, bx
        push cx
        mov cx, ENTRY_BYTES
        rep movsb
        pop cx
        sub bx, ENTRY_BYTES
        jmp short .inner
.put:   mov si, hold
        mov di, bx
        push cx
        mov cx, ENTRY_BYTES
        rep movsb
        pop cx
        inc cx
        jmp short .outer
.done:  pop es
        ret

probe_vectors:    db 0x1C, 0x28, 0x13, 0
bellwick_name:    db 'BELLWICK'
prefix_text:      db 'BELLFILL: ', 0
prefix_dollar:    db 'BELLFILL: $'
written_text:     db ' alarms written', 13, 10, '$'
full_text:        db 'at most 10 alarms (the table holds $'
full_end_text:    db ')', 13, 10, '$'
crlf_text:        db 13, 10, 0
too_many_text:    db 'at most 10 alarms', 0
not_loaded_text:  db 'BELLWICK is not loaded', 0
no_block_text:    db 'BELLWICK shows no alarm block', 0
busy_text:        db 'BELLWICK stays busy', 0
format_text:      db 'time format must be 0, 1 or 2', 0
bad_text:         db 'bad item "', 0
bad_end_text:     db '" (use F=n, H=heading or HH:MM text|text)', 0
bar_ends:         db 1

section .bss
bss_start:
tail_end:         resw 1
block:            resw 1
format:           resw 1
new_count:        resw 1
old_count:        resw 1
all_count:        resw 1
set_format:       resb 1
set_heading:      resb 1
append:           resb 1
hour:             resb 1
tail:             resb 128
heading:          resb HEADING_BYTES
message:          resb 200
hold:             resb ENTRY_BYTES
new_entries:      resb 2*CAPACITY*ENTRY_BYTES
table:            resb 2*CAPACITY*ENTRY_BYTES
line:             resb 300
bss_end:
