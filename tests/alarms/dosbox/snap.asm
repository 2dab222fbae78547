; SNAP.COM: screen captures taken from inside the timer chain, and a held
; Alt+Shift, for the smoke test under DOSBox (a pop-up holds the
; foreground, so the pictures must be taken, and the keys pressed, where
; the pop-up's own waits keep running).
;   SNAP t1 [t2 ... t8] [/K a b]
;                 the first start stays resident on vector 1Ch; every start
;                 arms it anew, counting ticks from now: at tick t1, t2, ...
;                 (ascending) it copies the 4000 bytes of B800:0000 into a
;                 buffer of its own; with /K the BIOS shift flags hold Alt
;                 and left Shift from tick a to tick b
;   SNAP /W NAME  waits until every armed capture is taken (at most 60000
;                 ticks), writes them to NAME1.BIN, NAME2.BIN, ...; exit
;                 code 2 when one never came or a file could not be written
; The resident copy is found through vector 65h, which points at its PSP.
cpu 8086
org 0x100

%assign FIND_VECTOR 0x65
%assign SCREEN_BYTES 4000
%assign MAX_SHOTS 8
%assign SHIFT_FLAGS 0x17               ; in the BIOS data area, segment 40h
%assign ALT_LSHIFT 0x0A

start:  jmp main

signature:   db 'SNAP'
prev_1c:     dd 0
now:         dw 0
shots:       dw 0                      ; captures armed
taken:       dw 0                      ; captures made
shot_ticks:  times MAX_SHOTS dw 0
key_from:    dw 0
key_to:      dw 0

timer:  pushf
        call far [cs:prev_1c]
        push ax
        push bx
        push ds
        mov ax, 0x40
        mov ds, ax
        inc word [cs:now]
        mov ax, [cs:now]
        cmp ax, [cs:key_from]
        jne .release
        or byte [SHIFT_FLAGS], ALT_LSHIFT
.release:
        cmp ax, [cs:key_to]
        jne .shot
        and byte [SHIFT_FLAGS], ~ALT_LSHIFT & 0xFF
.shot:  mov bx, [cs:taken]
        cmp bx, [cs:shots]
        jae .done
        shl bx, 1
        cmp ax, [cs:shot_ticks+bx]
        jne .done
        shr bx, 1
        call capture
        inc word [cs:taken]
.done:  pop ds
        pop bx
        pop ax
        iret

; The screen into buffer BX.
capture:
        push cx
        push dx
        push si
        push di
        push es
        cld
        mov ax, SCREEN_BYTES
        mul bx
        add ax, buffers
        mov di, ax
        push cs
        pop es
        mov si, 0xB800
        mov ds, si
        xor si, si
        mov cx, SCREEN_BYTES/2
        rep movsw
        pop es
        pop di
        pop si
        pop dx
        pop cx
        ret

main:   cld
        mov ax, 0x3500 + FIND_VECTOR
        int 0x21                       ; ES:BX
        xor bp, bp                     ; BP: the resident copy's segment, or 0
        cmp word [es:signature], 'SN'
        jne .own
        cmp word [es:signature+2], 'AP'
        jne .own
        mov bp, es
.own:   push cs
        pop es
        mov si, 0x81
        call skip_spaces
        cmp al, '/'
        jne arm
        jmp write

; Reads the ticks into our own variables, then arms the resident copy
; (ourselves, when there is none yet).
arm:    xor di, di
.tick:  call number
        jc .keys
        cmp di, MAX_SHOTS*2
        jae .keys
        mov [shot_ticks+di], ax
        add di, 2
        call skip_spaces
        cmp al, '/'
        jne .tick
.keys:  shr di, 1
        mov [shots], di
        call skip_spaces
        cmp al, '/'
        jne .armed
        add si, 2                      ; "/K"
        call skip_spaces
        call number
        mov [key_from], ax
        call skip_spaces
        call number
        mov [key_to], ax
.armed: or bp, bp
        jz .install
        mov es, bp
        mov si, now
        mov di, si
        mov cx, key_to + 2 - now
        cli
        rep movsb
        sti
        mov ax, 0x4C00
        int 0x21
.install:
        mov ax, 0x351C
        int 0x21
        mov [prev_1c], bx
        mov [prev_1c+2], es
        mov ax, 0x2500 + FIND_VECTOR
        xor dx, dx                     ; DS:0000, our PSP
        int 0x21
        mov ax, 0x251C
        mov dx, timer
        int 0x21
        mov dx, (buffers - $$ + 0x100 + MAX_SHOTS*SCREEN_BYTES + 15) / 16
        mov ax, 0x3100
        int 0x21

; AL := the first character at SI that is not a space (SI stays on it).
skip_spaces:
        mov al, [si]
        cmp al, ' '
        jne .done
        inc si
        jmp short skip_spaces
.done:  ret

; AX := the decimal number at SI (SI behind it); CF set when there is none.
number: xor ax, ax
        mov bx, si
.digit: mov cl, [si]
        sub cl, '0'
        jb .end
        cmp cl, 9
        ja .end
        mov dx, 10
        mul dx
        xor ch, ch
        add ax, cx
        inc si
        jmp short .digit
.end:   cmp si, bx
        jne .ok
        stc
        ret
.ok:    clc
        ret

write:  or bp, bp
        jz never
        add si, 2                      ; "/W"
        call skip_spaces
        mov di, name                   ; NAME, then the capture's number and .BIN
.name:  lodsb
        cmp al, ' '
        je .named
        cmp al, 13
        je .named
        stosb
        jmp short .name
.named: mov [name_end], di
        mov es, bp
        push ds
        mov ax, 0x40
        mov ds, ax
        mov cx, 60000
        mov bx, [0x6C]
.wait:  mov ax, [es:taken]
        cmp ax, [es:shots]
        jae .taken
        mov ax, [0x6C]
        cmp ax, bx
        je .wait
        mov bx, ax
        loop .wait
        pop ds
        jmp short never
.taken: pop ds
        xor bx, bx
.file:  cmp bx, [es:shots]
        jae .written
        push es
        push cs
        pop es
        mov di, [name_end]
        mov al, bl
        add al, '1'
        stosb
        mov ax, '.B'
        stosw
        mov ax, 'IN'
        stosw
        xor al, al
        stosb
        pop es
        push bx
        mov ah, 0x3C
        xor cx, cx
        mov dx, name
        int 0x21
        pop bx
        jc never
        push bx
        mov di, ax                     ; the handle
        mov ax, SCREEN_BYTES
        mul bx
        add ax, buffers
        mov bx, di
        mov dx, ax
        push ds
        push es
        pop ds
        mov cx, SCREEN_BYTES
        mov ah, 0x40
        int 0x21
        pop ds
        mov ah, 0x3E
        int 0x21
        pop bx
        inc bx
        jmp short .file
.written:
        mov ax, 0x4C00
        int 0x21
never:  mov ax, 0x4C02
        int 0x21

name_end:    dw 0
name:        times 80 db 0

buffers:
