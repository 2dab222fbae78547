; Waits 20 ticks in a loop that only polls the tick count, then 10 ticks in
; one that also counts its rounds in memory; leaves the tick count at the
; start, between and at the end, and the rounds, at 0040:00F0.
cpu 8086
org 100h
        mov ax, 40h
        mov es, ax
        mov ax, [es:6Ch]
        mov [es:0F0h], ax
        mov cx, 20
.pure:  mov bx, [es:6Ch]
.poll:  cmp bx, [es:6Ch]
        je .poll
        loop .pure
        mov ax, [es:6Ch]
        mov [es:0F2h], ax
        mov word [es:0F6h], 0
        mov cx, 10
.busy:  mov bx, [es:6Ch]
.count: inc word [es:0F6h]
        cmp bx, [es:6Ch]
        je .count
        loop .busy
        mov ax, [es:6Ch]
        mov [es:0F4h], ax
        mov ax, 4C00h
        int 21h
