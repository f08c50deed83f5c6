// Runs the texture grid in a process of its own so that apitrace can record
// its OpenGL calls; glFinish separates the steps in the trace.
//
//     gltex_probe region   1000 x 700: build | one-pixel region update | draw
//     gltex_probe sizes    256 x 256: build and draw | empty bitmaps: every operation

#include <GL/gl.h>

#include <iostream>
#include <string>

#include "../GlxWindow.h"
#include "applicationsharing/GLBitmapTex.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

using service_layer::GLBitmapTex;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "region";
    hx_test::GlxWindow window(64, 64);
    if (!window.MakeCurrent()) return 2;
    if (mode == "region") {
        GLBitmapTex grid(hx_test::Picture(1000, 700), 256, 256);
        glFinish();
        grid.Update(hx::Region(hx::Rect(300, 300, 301, 301)));
        glFinish();
        grid.Draw();
        glFinish();
        std::cout << "textures " << grid.GetCount() << std::endl;
    } else if (mode == "sizes") {
        {
            GLBitmapTex grid(hx_test::Picture(256, 256), 256, 256);
            grid.Draw();
            glFinish();
        }
        glFinish();
        for (int side : {0, -5}) {
            hx::smart_ptr::Ptr<hx::Bitmap> empty(new hx::Bitmap(side, 10, false));
            GLBitmapTex grid(empty, 256, 256);
            grid.Update();
            grid.Update(hx::Region(hx::Rect(0, 0, 10, 10)));
            grid.Draw();
            grid.Draw(hx::Region(hx::Rect(0, 0, 10, 10)));
            grid.Draw(0, 0, 10, 10, 0);
            std::cout << "empty textures " << grid.GetCount() << std::endl;
        }
        glFinish();
    }
    return 0;
}
