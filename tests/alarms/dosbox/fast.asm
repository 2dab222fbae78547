; FAST.COM: timer channel 0 at 16 times its rate (count 4096 instead of
; 65536), so that BIOS ticks, and with them the alarms' countdowns, run 16
; times faster. For the smoke test under DOSBox, where ticks run in real time.
cpu 8086
org 0x100
        cli
        mov al, 0x36                   ; channel 0, lower then upper byte, mode 3
        out 0x43, al
        mov ax, 4096
        out 0x40, al
        mov al, ah
        out 0x40, al
        sti
        mov ax, 0x4C00
        int 0x21
