; SNAP.COM: a screen capture taken from inside the timer chain, for the
; smoke test under DOSBox (a pop-up freezes the foreground, so the picture
; must be taken where the pop-up's own waits keep running).
;   SNAP n        the first start stays resident on vector 1Ch; every start
;                 arms it: at the n-th tick from now it copies the 4000 bytes
;                 of B800:0000 into its buffer
;   SNAP /W FILE  waits until the armed copy is taken (at most 60000 ticks),
;                 writes it to FILE; exit code 2 when it never came
; The resident copy is found through vector 65h, which points at its PSP.
cpu 8086
org 0x100

%assign FIND_VECTOR 0x65
%assign SCREEN_BYTES 4000

start:  jmp main

signature:   db 'SNAP'
prev_1c:     dd 0
left:        dw 0
done:        db 1

timer:  pushf
        call far [cs:prev_1c]
        cmp byte [cs:done], 0
        jne .ret
        dec word [cs:left]
        jnz .ret
        push cx
        push si
        push di
        push ds
        push es
        cld
        mov si, 0xB800
        mov ds, si
        xor si, si
        push cs
        pop es
        mov di, buffer
        mov cx, SCREEN_BYTES/2
        rep movsw
        mov byte [cs:done], 1
        pop es
        pop ds
        pop di
        pop si
        pop cx
.ret:   iret

main:   cld
        mov ax, 0x3500 + FIND_VECTOR
        int 0x21                       ; ES:BX
        xor bp, bp                     ; BP: the resident copy's segment, or 0
        cmp word [es:signature], 'SN'
        jne .scan
        cmp word [es:signature+2], 'AP'
        jne .scan
        mov bp, es
.scan:  push cs
        pop es
        mov si, 0x81
.skip:  lodsb
        cmp al, ' '
        je .skip
        cmp al, '/'
        je write
        ; the number of ticks
        xor bx, bx
.digit: sub al, '0'
        jb .number
        cmp al, 9
        ja .number
        xor ah, ah
        xchg ax, bx
        mov cx, 10
        mul cx
        add bx, ax
        lodsb
        jmp short .digit
.number:
        or bx, bx
        jnz .arm
        inc bx
.arm:   or bp, bp
        jz .install
        mov es, bp
        cli
        mov [es:left], bx
        mov byte [es:done], 0
        sti
        mov ax, 0x4C00
        int 0x21
.install:
        mov [left], bx
        mov byte [done], 0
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
        mov dx, (buffer - $$ + 0x100 + SCREEN_BYTES + 15) / 16
        mov ax, 0x3100
        int 0x21

write:  or bp, bp
        jz .never
        lodsb                          ; the W
.skip:  lodsb
        cmp al, ' '
        je .skip
        lea dx, [si-1]                 ; the file name, up to CR or a space
.name:  cmp al, ' '
        je .named
        cmp al, 13
        je .named
        lodsb
        jmp short .name
.named: mov byte [si-1], 0
        mov es, bp
        mov ax, 0x40
        mov ds, ax
        mov cx, 60000
        mov bx, [0x6C]
.wait:  cmp byte [es:done], 0
        jne .taken
        mov ax, [0x6C]
        cmp ax, bx
        je .wait
        mov bx, ax
        loop .wait
        push cs
        pop ds
.never: mov ax, 0x4C02
        int 0x21
.taken: push cs
        pop ds
        mov ah, 0x3C
        xor cx, cx
        int 0x21
        jc .never
        mov bx, ax
        push ds
        push es
        pop ds
        mov dx, buffer
        mov cx, SCREEN_BYTES
        mov ah, 0x40
        int 0x21
        pop ds
        mov ah, 0x3E
        int 0x21
        mov ax, 0x4C00
        int 0x21

buffer:
