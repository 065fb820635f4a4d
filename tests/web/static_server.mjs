// The page's folder served as plain static files on 127.0.0.1, as any static host would.
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { extname, join, resolve, sep } from "node:path";

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm",
                ".png": "image/png" };

// Resolves to { origin, close } once listening (port 0: any free port).
export async function serveFolder(folder, port = 0) {
  const root = resolve(folder);
  const server = createServer((request, response) => {
    const path = resolve(join(root, new URL(request.url, "http://x").pathname.replace(/\/$/, "/index.html")));
    try {
      if (!path.startsWith(root + sep)) throw new Error("outside the folder");
      const body = readFileSync(path);
      response.writeHead(200, { "Content-Type": types[extname(path)] || "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}
