console.log('not referenced by any page');
