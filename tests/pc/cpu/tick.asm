; A resident tick counter on vector 1Ch that passes every tick on to the
; handler before it, and a far routine that adds BX to AX.
cpu 8086
org 100h
start:  jmp near install
old1c:  dd 0                    ; 103h
count:  dw 0                    ; 107h
add_ab: add ax, bx              ; 109h: far routine
        retf
handler:
        pushf
        call far [cs:old1c]
        inc word [cs:count]
        iret
        ; the test reads these offsets: a negative count stops the assembly
        times (old1c - start) - 3 db 0
        times (count - start) - 7 db 0
        times (add_ab - start) - 9 db 0
        times 3 - (old1c - start) db 0
        times 7 - (count - start) db 0
        times 9 - (add_ab - start) db 0
install:
        mov ax, 351Ch
        int 21h
        mov [old1c], bx
        mov [old1c+2], es
        mov dx, handler
        mov ax, 251Ch
        int 21h
        mov dx, (install - start + 100h + 15) / 16
        mov ax, 3100h
        int 21h
