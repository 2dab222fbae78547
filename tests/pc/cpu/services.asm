; Calls DOS services and leaves their answers in the intra-application
; area (0040:00F0): DOS version, current PSP, a plain far call to D000:0020
; (a C++ routine of the test), then prints and exits with code 7.
cpu 8086
org 100h
        mov ax, 40h
        mov es, ax
        mov ah, 30h
        int 21h
        mov [es:0F0h], ax
        mov ah, 62h
        int 21h
        mov [es:0F2h], bx
        mov ax, 1111h
        call 0D000h:0020h
        mov [es:0F4h], ax
        pushf
        pop ax
        mov [es:0F6h], ax
        mov dx, hello
        mov ah, 09h
        int 21h
        mov ax, 4C07h
        int 21h
hello:  db "hello from real code", 13, 10, "$"
