// The version and the default backend address the pages are built with. CMake passes its own
// values (overrides included) as a file named in NORVANE_UI_VALUES; without CMake (the front
// end's tests run alone) they come from the repository's product.json, which CMake reads too.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export interface BuildValues {
  version: string;
  default_backend_url: string;
}

export function readBuildValues(): BuildValues {
  const file = process.env.NORVANE_UI_VALUES || fileURLToPath(new URL('../product.json', import.meta.url));
  const values = JSON.parse(readFileSync(file, 'utf8')) as Partial<BuildValues>;
  if (typeof values.version !== 'string' || typeof values.default_backend_url !== 'string')
    throw new Error(`${file}: "version" and "default_backend_url" must be strings`);
  return { version: values.version, default_backend_url: values.default_backend_url };
}
