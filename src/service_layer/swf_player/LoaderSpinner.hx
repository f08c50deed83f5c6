// The loading animation of recordings ("loader_spinner.swf"): twelve bars
// in a ring, the brightest one going round, shown by the player movie while
// a recording's sections load.

import flash.display.Shape;
import flash.events.Event;

class LoaderSpinner {
    static inline var kBars = 12;
    static inline var kSize = 64;

    static function main() {
        var ring = new Shape();
        ring.x = ring.y = kSize / 2;
        flash.Lib.current.addChild(ring);
        var step = 0;
        draw(ring, step);
        flash.Lib.current.addEventListener(Event.ENTER_FRAME, function(_) {
            step = (step + 1) % kBars;
            draw(ring, step);
        });
    }

    static function draw(ring:Shape, step:Int) {
        var g = ring.graphics;
        g.clear();
        for (i in 0...kBars) {
            var angle = 2 * Math.PI * i / kBars;
            var age = (step - i + kBars) % kBars;
            var c = Math.cos(angle), s = Math.sin(angle);
            g.lineStyle(5, 0xFFFFFF, 1 - age / kBars * 0.85);
            g.moveTo(c * 14, s * 14);
            g.lineTo(c * 26, s * 26);
        }
    }
}
