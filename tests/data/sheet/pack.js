// Packs the sprites named on the command line into one sheet with free-tex-packer-core, in the
// layout asked for, and writes the sheet's PNG and its JSON into the output folder:
//
//   node pack.js OUT_DIR TEXTURE_NAME EXPORTER SPRITE_ROOT SPRITE...
//
// EXPORTER is JsonHash or JsonArray; each SPRITE is a path below SPRITE_ROOT, and that relative
// path (with its folders) becomes the frame's name. Run by make_sheets.py.
'use strict';
const fs = require('fs');
const path = require('path');
const { packAsync } = require('free-tex-packer-core');

async function main() {
  const [outDir, textureName, exporter, root, ...sprites] = process.argv.slice(2);
  const images = sprites.map((name) => ({ path: name, contents: fs.readFileSync(path.join(root, name)) }));
  const options = {
    textureName,
    width: 128,
    height: 64,
    fixedSize: false,
    padding: 1,
    allowRotation: true,
    allowTrim: true,
    detectIdentical: false,
    removeFileExtension: false,
    prependFolderName: true,
    exporter,
    packer: 'MaxRectsBin',
    packerMethod: 'BestShortSideFit',
  };
  const files = await packAsync(images, options);
  for (const file of files) {
    fs.writeFileSync(path.join(outDir, file.name), file.buffer);
    console.log(file.name);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
