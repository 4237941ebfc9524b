/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

const LOGIC = [
  "src/faces/preview.test.ts",
  "src/inspector/model.test.ts",
  "src/list/layout.test.ts",
  "src/root/keyboard.test.ts",
  "src/root/rules.test.ts",
  "src/settings/model.test.ts",
  "src/sheets/model.test.ts",
  "src/styles/headings.test.ts",
  "src/text/keys.test.ts",
  "src/ui/textOnly.test.ts",
  "src/webfonts/model.test.ts",
];

// The page is embedded in the executable: one script and one style sheet under assets/,
// relative to the app scheme's root.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    cssCodeSplit: false,
    modulePreload: false,
    target: "es2022",
    rolldownOptions: {
      output: {
        codeSplitting: false,
      },
    },
  },
  server: { port: 1440, strictPort: true },
  test: {
    environment: "jsdom",
    setupFiles: ["src/test/setup.ts"],
    // Rendering tests of the whole window can pass 5 s when the machine is busy.
    testTimeout: 20_000,
    // Every file runs in a fresh worker and document of its own (a module mocked by one file,
    // a global set by another, never reaches a third), except the files of pure functions
    // listed here: they mock no module, set no global and call no bridge, and share one
    // worker, which spares a second or two of start-up per file. A file added to the list must
    // stay that way.
    projects: [
      { extends: true, test: { name: "page", include: ["src/**/*.test.{ts,tsx}"], exclude: LOGIC } },
      { extends: true, test: { name: "logic", include: LOGIC, isolate: false } },
    ],
  },
});
